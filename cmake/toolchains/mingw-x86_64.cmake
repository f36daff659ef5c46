# Cross build for x86_64 Windows with MinGW-w64 (posix-thread compilers, which
# have std::mutex). Test programs run under Wine through ci/windows/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
