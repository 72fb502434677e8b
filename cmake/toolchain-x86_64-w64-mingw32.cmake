# Cross build for Windows on x86_64 with Debian's mingw-w64 (scripts/deps-windows.sh).
set(LAUNCHER_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
