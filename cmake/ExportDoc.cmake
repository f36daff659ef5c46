# Writes the table of exports in docs/api.md from cmake/exports.list, between
# the lines "<!-- exports begin -->" and "<!-- exports end -->":
#
#   cmake -P cmake/ExportDoc.cmake              rewrite the table
#   cmake -DCHECK=ON -P cmake/ExportDoc.cmake   fail when it is out of date
include(${CMAKE_CURRENT_LIST_DIR}/Exports.cmake)
set(doc ${CMAKE_CURRENT_LIST_DIR}/../docs/api.md)

set(table "| Library | Windows DLL | Exports | Functions |\n|---|---|---|---|\n")
set(total 0)
foreach(entry "koshadow;koShadow.dll" "ko32base;ko32Base.dll" "ko32comm;ko32Comm.dll")
  list(GET entry 0 lib)
  list(GET entry 1 dll)
  ko_exports(${lib} names)
  list(LENGTH names n)
  math(EXPR total "${total} + ${n}")
  list(JOIN names "`, `" joined)
  string(APPEND table "| `lib${lib}` | `${dll}` | ${n} | `${joined}` |\n")
endforeach()
string(APPEND table "\n${total} exports in all.\n")

file(READ ${doc} text)
string(FIND "${text}" "<!-- exports begin -->\n" begin)
string(FIND "${text}" "<!-- exports end -->" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "${doc} lacks the exports markers")
endif()
math(EXPR begin "${begin} + 23")
string(SUBSTRING "${text}" 0 ${begin} head)
string(SUBSTRING "${text}" ${end} -1 tail)
set(updated "${head}${table}${tail}")
if(CHECK)
  if(NOT updated STREQUAL text)
    message(FATAL_ERROR "docs/api.md's table of exports is out of date: run cmake -P cmake/ExportDoc.cmake")
  endif()
elseif(NOT updated STREQUAL text)
  file(WRITE ${doc} "${updated}")
  message(STATUS "docs/api.md: table of exports rewritten")
endif()
