# Shared part of the mingw-w64 toolchain files; LAUNCHER_MINGW_TARGET names
# the target triplet. The posix thread model gives std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${LAUNCHER_MINGW_TARGET}-windres)

# The static libraries scripts/deps-windows.sh builds, then mingw's own zlib.
if(DEFINED ENV{LAUNCHER_WINDOWS_DEPS})
  set(LAUNCHER_WINDOWS_DEPS $ENV{LAUNCHER_WINDOWS_DEPS})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(LAUNCHER_WINDOWS_DEPS $ENV{XDG_CACHE_HOME}/launcher-windows-deps)
else()
  set(LAUNCHER_WINDOWS_DEPS $ENV{HOME}/.cache/launcher-windows-deps)
endif()
set(LAUNCHER_WINDOWS_SYSROOT ${LAUNCHER_WINDOWS_DEPS}/${LAUNCHER_MINGW_TARGET}/sysroot)
set(CMAKE_FIND_ROOT_PATH ${LAUNCHER_WINDOWS_SYSROOT} /usr/${LAUNCHER_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${LAUNCHER_WINDOWS_SYSROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

# The C and C++ runtimes and winpthread go into each program and DLL, which
# then import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
