# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with CMAKE_INSTALL_PREFIX=/usr):
#   libkoshadow1     the three shared libraries
#   libkoshadow-dev  headers, link names, CMake and pkg-config files
#   koshadow         the command-line tool, its manual page and completion
if(NOT BUILD_SHARED_LIBS OR WIN32 OR EMSCRIPTEN)
  return()
endif()
set(CPACK_PACKAGE_NAME koshadow)
set(CPACK_PACKAGE_VENDOR "koShadow")
set(CPACK_PACKAGE_CONTACT "koShadow developers <koshadow@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(KOSHADOW_TOOL_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies on system libraries from dpkg-shlibdeps; between the three
# packages, on the exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/ko32base
                                                ${PROJECT_BINARY_DIR}/ko32comm)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkoshadow${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "soft shadow masks from 8-bit object masks (shared libraries)\n"
    "The koshadow library with its buffer and error services.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkoshadow-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "soft shadow masks from 8-bit object masks (development files)\n"
    "Headers, CMake package and pkg-config files of the koshadow library.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME koshadow)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "soft shadows for PNG images from the command line\n"
    "The koshadow tool, with its manual page and bash completion.")
# Each package's copyright file, in the machine-readable format, made from
# LICENSE: the licence text after its title and copyright line, each line
# indented by one space and blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ko_license)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" ko_license "${ko_license}")
string(REGEX REPLACE "\n+$" "" ko_license "${ko_license}")
string(REPLACE "\n\n" "\n.\n" ko_license "${ko_license}")
string(REPLACE "\n" "\n " KO_LICENSE_BODY " ${ko_license}")
configure_file(cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
foreach(pair "runtime;${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}" "dev;${CPACK_DEBIAN_DEV_PACKAGE_NAME}"
             "tool;${CPACK_DEBIAN_TOOL_PACKAGE_NAME}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()
include(CPack)
