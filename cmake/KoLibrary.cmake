# What the C++ objects of a static archive need from the C++ runtime beyond
# what a C program links anyway: named in the archives' link interface for
# hosts that link with the C compiler, and in the .pc files' Libs.private.
set(KOSHADOW_CXX_RUNTIME "")
if(NOT BUILD_SHARED_LIBS)
  foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES)
      list(APPEND KOSHADOW_CXX_RUNTIME ${lib})
    endif()
  endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)

if(WIN32 AND BUILD_SHARED_LIBS)
  # MSVC-style import libraries, made from the .def files beside MinGW's own.
  string(REGEX REPLACE "gcc(-posix)?(\\.exe)?$" "" ko_mingw_prefix "${CMAKE_C_COMPILER}")
  find_program(KOSHADOW_DLLTOOL NAMES llvm-dlltool ${ko_mingw_prefix}dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ko_dll_machine i386:x86-64)
  else()
    set(ko_dll_machine i386)
  endif()
endif()

# ko_library(TARGET BUILD_MACRO STATIC_MACRO WINDOWS_NAME DESCRIPTION): the
# settings the three shipped libraries share. BUILD_SHARED_LIBS picks shared
# libraries (the default) or static archives; the target names stay the
# same, with a koShadow:: alias as a consumer of the installed package sees
# them. The exports are those cmake/exports.list names for TARGET.
function(ko_library target build_macro static_macro windows_name description)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${KOSHADOW_INCLUDE_DIR}>"
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(BUILD_SHARED_LIBS)
    target_compile_definitions(${target} PRIVATE ${build_macro})
    # Installed side by side, each library finds the others beside itself;
    # in /usr the system's library path finds them, and a run path would
    # override it.
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
    if(NOT WIN32 AND NOT APPLE AND NOT EMSCRIPTEN)
      # Exactly the listed functions, whatever the toolchain emits besides.
      set(map ${PROJECT_BINARY_DIR}/exports/${target}.map)
      ko_version_script(${target} ${map})
      target_link_options(${target} PRIVATE -Wl,--version-script=${map})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    endif()
    if(WIN32)
      ko_windows_dll(${target} ${windows_name} "${description}")
    endif()
  else()
    # Declarations without dllimport for the archive's users.
    target_compile_definitions(${target} PUBLIC ${static_macro})
    target_link_libraries(${target} INTERFACE "$<$<LINK_LANGUAGE:C>:${KOSHADOW_CXX_RUNTIME}>")
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${windows_name} PREFIX "")
  endif()
  add_library(koShadow::${target} ALIAS ${target})
endfunction()

# ko_windows_dll(TARGET NAME DESCRIPTION): what a Windows developer expects of
# a DLL: the exports of the .def file made from the list, a version resource
# from the project's version, an MSVC-style import library (NAME.lib) beside
# MinGW's NAME.dll.a, and the DLL stripped with its debugging information
# kept apart in NAME.dll.debug, which the DLL names in a debug link.
function(ko_windows_dll target name description)
  set(def ${PROJECT_BINARY_DIR}/exports/${name}.def)
  ko_def_file(${target} ${name}.dll ${def})
  set(KO_RC_NAME ${name})
  set(KO_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${def} ${rc})
  set(implib $<TARGET_LINKER_FILE_DIR:${target}>/${name}.lib)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${KOSHADOW_DLLTOOL} -m ${ko_dll_machine} -d ${def} -D ${name}.dll -l ${implib}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${name}.dll ${name}.dll.debug
    COMMAND ${CMAKE_STRIP} --strip-unneeded ${name}.dll
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${name}.dll.debug ${name}.dll
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Import library, stripped DLL and debug file of ${name}.dll" VERBATIM)
  install(FILES ${def} ${implib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug)
endfunction()

# ko_link_inside(TARGET [TESTING]): links everything behind the exports
# straight into a program, which reaches the internal routines: with the
# shipped services (benchmarks), or with TESTING their test variants, which
# count and fail on demand (tests). Both take the test variant of the
# switched sources (the soft blur's reference form, the SIMD cap).
function(ko_link_inside target)
  if(ARGN STREQUAL "TESTING")
    target_link_libraries(${target} PRIVATE koshadow_core koshadow_switched_test ko_platform_test ko32base_test ko32comm)
  else()
    target_link_libraries(${target} PRIVATE koshadow_core koshadow_switched_test ko_platform ko32base ko32comm)
  endif()
endfunction()
