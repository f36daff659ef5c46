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

# ko_library(TARGET BUILD_MACRO STATIC_MACRO MAP WINDOWS_NAME): the settings
# the three shipped libraries share. BUILD_SHARED_LIBS picks shared libraries
# (the default) or static archives; the target names stay the same, with a
# koShadow:: alias as a consumer of the installed package sees them.
function(ko_library target build_macro static_macro map windows_name)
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
      # Exactly the public functions, whatever the toolchain emits besides.
      target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/${map})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/${map})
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
