# Builds the outside consumer against an installed koShadow, once through
# find_package and once through pkg-config (compiled as C), and runs both
# with no library path set: the consumer's run path names the library folder
# and the libraries find one another beside themselves. Packages for /usr
# carry no run path (the system's library path finds them there): for those,
# unpacked elsewhere, LIBRARY_PATH stands in for the system's.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DSHARED=ON|OFF
#         (-DBUILD_DIR=...   installs that build into WORK_DIR/prefix first
#        | -DPREFIX=...)     or uses a tree that is already installed
#         [-DLIBRARY_PATH=...]
#         -P run_consumer.cmake
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
function(expect_content program)
  run(${program})
  if(NOT last_output MATCHES "content 3 x 2 at \\(1, 1\\)")
    message(FATAL_ERROR "unexpected output of ${program}: ${last_output}")
  endif()
endfunction()
if(DEFINED LIBRARY_PATH)
  set(ENV{LD_LIBRARY_PATH} ${LIBRARY_PATH})
else()
  unset(ENV{LD_LIBRARY_PATH})
endif()

if(DEFINED PREFIX)
  set(prefix ${PREFIX})
else()
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
foreach(f include/koshadow.h include/koshadow_threads.h include/koshadow_style.h include/koshadow_looks.h include/ko_rect.h include/ko32base.h include/ko32base_memory.h include/ko32comm.h
         include/koshadow.hpp include/koshadow_version.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/koshadow.pc)
list(FILTER pc_files INCLUDE REGEX "/pkgconfig/koshadow.pc$")
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one koshadow.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

if(SHARED)
  set(static OFF)
  set(pc_static "")
  set(pc_rpath -Wl,-rpath,${lib_dir})
else()
  set(static ON)
  set(pc_static --static)
  set(pc_rpath "")
endif()

# find_package(koShadow)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DkoShadow_STATIC=${static})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
expect_content(${WORK_DIR}/consumer/consumer)

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} ${pc_static} --cflags --libs koshadow OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config koshadow failed")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc -std=c11 -Wall -Werror ${SOURCE_DIR}/consumer/consumer.c -o ${WORK_DIR}/consumer_pc ${flags} ${pc_rpath})
expect_content(${WORK_DIR}/consumer_pc)
