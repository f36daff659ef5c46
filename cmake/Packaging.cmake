# Debian packages, one per install component (`cpack -G DEB` in a build
# configured with CMAKE_INSTALL_PREFIX=/usr):
#   libkoshadow1     the three shared libraries
#   libkoshadow-dev  headers, link names, CMake and pkg-config files
#   koshadow         the command-line tool, its manual page and completion
# On Windows, one ZIP per architecture (`cpack -G ZIP`): koshadow-VERSION-win32
# or -win64, with bin/ (the stripped DLLs), include/, lib/ (MinGW's .dll.a and
# the MSVC-style .lib import libraries, the .def files, lib/cmake/ and
# lib/pkgconfig/), LICENSE and docs/. The debug files are the debug component,
# left out of the ZIP.
if(NOT PROJECT_IS_TOP_LEVEL OR NOT BUILD_SHARED_LIBS OR EMSCRIPTEN)
  return()
endif()
if(WIN32)
  foreach(doc LICENSE CHANGELOG.md SECURITY.md)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
      install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION . COMPONENT dev)
    endif()
  endforeach()
  install(FILES README.md docs/windows.md docs/api.md docs/errors.md DESTINATION docs COMPONENT dev)
  set(CPACK_PACKAGE_NAME koshadow)
  set(CPACK_PACKAGE_VENDOR "koShadow")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME koshadow-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME koshadow-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL runtime dev)
  include(CPack)
  return()
endif()
# The Maintainer field (and the changelog's signature): DEBFULLNAME and
# DEBEMAIL when set, as Debian's own tools take them.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(ko_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(ko_maintainer "koShadow developers <koshadow-devel@lists.koshadow.org>")
endif()
set(KOSHADOW_DEB_MAINTAINER "${ko_maintainer}" CACHE STRING "Maintainer of the Debian packages: Name <address>")

set(CPACK_PACKAGE_NAME koshadow)
set(CPACK_PACKAGE_VENDOR "koShadow")
set(CPACK_PACKAGE_CONTACT "${KOSHADOW_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOSHADOW_DEB_MAINTAINER}")
# Each package's description is its own, synopsis first (CPack would put
# the project's summary before it only if one were set here).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(KOSHADOW_TOOL_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped binaries, their debugging symbols in a -dbgsym package each
# (built with -g, as ci/packages.sh does): CPack splits the symbols out and
# strips the binaries itself, so they reach it unstripped.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://koshadow.org")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies on system libraries from dpkg-shlibdeps; between the three
# packages, on the exact version; a reverse dependency on the libraries
# needs this release or a later one (the ABI keeps its sonames).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/ko32base
                                                ${PROJECT_BINARY_DIR}/ko32comm)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkoshadow${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "soft shadow masks from 8-bit object masks - shared libraries
The koshadow library turns an object's 8-bit mask into a soft shadow mask
and tells the host where to place it. This package holds the shared
libraries, with their buffer and error services.")
# ldconfig runs from a trigger, as Debian's own packages have it: the
# maintainer scripts, given here, keep CPack from calling it in theirs.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
                                               ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
                                               ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkoshadow-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "soft shadow masks from 8-bit object masks - development files
The koshadow library turns an object's 8-bit mask into a soft shadow mask
and tells the host where to place it. This package holds the headers, the
CMake package and the pkg-config files.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME koshadow)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "soft shadows for images from the command line
The koshadow tool lays PNG, JPEG, WebP and TIFF images over soft shadows
of their objects, one image or a whole catalogue at a time. This package
holds the tool, with its manual page and bash completion.")

# Each package's copyright file, in the machine-readable format, made from
# LICENSE: the licence text after its title and copyright line, each line
# indented by one space and blank lines as " ."; and its changelog,
# compressed without a time stamp.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ko_license)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" ko_license "${ko_license}")
string(REGEX REPLACE "\n+$" "" ko_license "${ko_license}")
string(REPLACE "\n\n" "\n.\n" ko_license "${ko_license}")
string(REPLACE "\n" "\n " KO_LICENSE_BODY " ${ko_license}")
configure_file(cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
set(ko_docs ${PROJECT_BINARY_DIR}/debian-docs)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${ko_docs}/changelog @ONLY)
find_program(KO_GZIP gzip REQUIRED)
execute_process(COMMAND ${KO_GZIP} -n -9 -c ${ko_docs}/changelog OUTPUT_FILE ${ko_docs}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
set(ko_doc_packages runtime ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} dev ${CPACK_DEBIAN_DEV_PACKAGE_NAME})
if(KOSHADOW_TOOL_BUILT)
  list(APPEND ko_doc_packages tool ${CPACK_DEBIAN_TOOL_PACKAGE_NAME})
endif()
while(ko_doc_packages)
  list(POP_FRONT ko_doc_packages component package)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${ko_docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()
include(CPack)
