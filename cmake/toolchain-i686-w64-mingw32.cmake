# Cross build for Windows on i686 with Debian's mingw-w64 (scripts/deps-windows.sh).
set(LAUNCHER_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
