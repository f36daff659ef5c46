# Shared part of the MinGW-w64 toolchains: the including file sets
# CMAKE_SYSTEM_PROCESSOR and KO_MINGW_PREFIX. The posix-thread compilers have
# std::mutex; test programs run under Wine through ci/windows/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the C and C++ runtimes and the thread library in, so that the DLLs
# and programs import only system DLLs (KERNEL32, USER32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, in a prefix of the build tree's own.
get_filename_component(KO_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../../ci/windows/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KO_WINE_RUN} --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
