# Takes koShadow into a small host in each way a CMake project can: by
# add_subdirectory and by FetchContent from the source tree, where only the
# libraries are built (by default, and with BUILD_TESTING=OFF even when the
# tests are asked for), and by find_package(koshadow) of an installed tree.
# Each host is built and run, but for FetchContent, which takes the tree in
# as add_subdirectory does: its configuration is checked, not built again.
#
#   cmake -DSOURCE_DIR=<koShadow tree> -DBUILD_DIR=<build to install>
#         -DWORK_DIR=... -DGENERATOR=... -P run_hosts.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(hosts ${CMAKE_CURRENT_LIST_DIR}/hosts)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
unset(ENV{LD_LIBRARY_PATH})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(flags_subdirectory "")
set(flags_fetch_content -DBUILD_TESTING=OFF -DKOSHADOW_BUILD_TESTS=ON)
set(flags_find_package -DCMAKE_PREFIX_PATH=${prefix})

foreach(way subdirectory fetch_content find_package)
  set(dir ${WORK_DIR}/${way})
  run(${CMAKE_COMMAND} -S ${hosts}/${way} -B ${dir} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
      -DKOSHADOW_SOURCE_DIR=${SOURCE_DIR} ${flags_${way}})
  if(NOT way STREQUAL find_package AND GENERATOR MATCHES "Ninja")
    # The libraries and nothing else of the project: no program but the
    # host (Ninja lists every output of a build).
    run(${CMAKE_COMMAND} --build ${dir} -- -t targets all)
    string(REGEX MATCHALL "[^\n]*_EXECUTABLE_LINKER__[^\n]*" programs "${last_output}")
    if(NOT programs MATCHES "^host: C_EXECUTABLE_LINKER__host_Release$")
      message(FATAL_ERROR "${way}: the build makes the programs ${programs}")
    endif()
  endif()
  if(NOT way STREQUAL find_package)
    file(READ ${dir}/CMakeCache.txt cache)
    if(cache MATCHES "GTest_DIR:PATH=/")
      message(FATAL_ERROR "${way}: GTest was looked for although the tests are off")
    endif()
  endif()
  if(way STREQUAL fetch_content)
    message(STATUS "${way}: the host configures with the libraries alone")
    continue()
  endif()
  run(${CMAKE_COMMAND} --build ${dir} --parallel 4)
  run(${dir}/host)
  if(NOT last_output MATCHES "content 3 x 2 at \\(1, 1\\)")
    message(FATAL_ERROR "${way}: unexpected output of the host: ${last_output}")
  endif()
  message(STATUS "${way}: the host builds and runs")
endforeach()
