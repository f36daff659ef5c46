# Shared part of the MinGW-w64 toolchains.

# Link the C and C++ runtimes and the thread library in, so that the DLLs
# and programs import only system DLLs (KERNEL32, USER32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, in a prefix of the build tree's own.
get_filename_component(KO_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../../ci/windows/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KO_WINE_RUN} --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
