# Run by ctest as a script: configures tests/disc/retail_build (the disc tables part of the
# project) with KORVO_RETAIL_TABLES pointing at folders made by korvo-make-demo full-table.
set(table_files disc_files.inc vu1_tables.inc iop_modules.inc)
set(source ${KORVO_SOURCE_DIR}/tests/disc/retail_build)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})

# check(<condition> ELSE <message>): stops the test with the message unless the condition holds.
function(check)
  cmake_parse_arguments(C "" "ELSE" "" ${ARGN})
  if(NOT (${C_UNPARSED_ARGUMENTS}))
    message(FATAL_ERROR "${C_ELSE}")
  endif()
endfunction()

function(configure tables result output)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
            "-DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER}" -DKORVO_SOURCE_DIR=${KORVO_SOURCE_DIR}
            -DKORVO_RETAIL_TABLES=${tables}
    RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${r} PARENT_SCOPE)
  set(${output} ${out} PARENT_SCOPE)
endfunction()

set(complete ${WORK}/complete)
execute_process(COMMAND ${MAKE_DEMO} tables ${complete} RESULT_VARIABLE r)
check(r EQUAL 0 ELSE "korvo-make-demo tables failed")
foreach(f ${table_files})
  check(EXISTS ${complete}/${f} ELSE "korvo-make-demo tables wrote no ${f}")
endforeach()

# A folder that lacks any one of the three files is refused before anything is built, with
# the missing file named.
foreach(missing ${table_files})
  set(tables ${WORK}/without_${missing})
  file(MAKE_DIRECTORY ${tables})
  foreach(f ${table_files})
    if(NOT f STREQUAL missing)
      file(COPY ${complete}/${f} DESTINATION ${tables})
    endif()
  endforeach()
  configure(${tables} r out)
  check(NOT r EQUAL 0 ELSE "a tables folder without ${missing} was accepted")
  # CMake wraps a long message across lines.
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  string(FIND "${flat}" "KORVO_RETAIL_TABLES: ${tables}/${missing} is missing" at)
  check(at GREATER -1 ELSE "no refusal naming ${missing}:\n${out}")
endforeach()

# A complete folder builds, and the built tables hold that folder's rows.
configure(${complete} r out)
check(r EQUAL 0 ELSE "a complete tables folder was refused:\n${out}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target table_probe
  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE out)
check(r EQUAL 0 ELSE "the tables of a complete folder do not build:\n${out}")
execute_process(COMMAND ${build}/table_probe RESULT_VARIABLE r OUTPUT_VARIABLE probe)
check(r EQUAL 0 ELSE "table_probe failed")

file(READ ${complete}/disc_files.inc disc_rows)
file(READ ${complete}/vu1_tables.inc vu1_rows)
string(REGEX MATCHALL "KORVO_VU1_ROW\\([^\n]*" vu1_row_lines "${vu1_rows}")
list(GET vu1_row_lines -1 last_vu1_row)
file(STRINGS ${complete}/iop_modules.inc iop_row_lines REGEX "^{")
list(GET iop_row_lines -1 last_iop_row)

string(REPLACE "\n" ";" lines "${probe}")
set(disc_files 0)
foreach(line ${lines})
  if(line MATCHES "^disc files: (.*)")
    set(disc_files ${CMAKE_MATCH_1})
  elseif(line MATCHES "^disc file: (.*)")
    string(FIND "${disc_rows}" "${CMAKE_MATCH_1}" at)
    check(at GREATER -1 ELSE "the built disc table holds a row the folder does not: ${line}")
  elseif(line MATCHES "^boot executable: (.*)")
    string(FIND "${vu1_rows}" "KORVO_VU1_BOOT_EXECUTABLE(${CMAKE_MATCH_1})" at)
    check(at GREATER -1 ELSE "the built boot executable digest is not the folder's: ${line}")
  elseif(line MATCHES "^last VU1 row: ([^ ]*) (.*)")
    string(FIND "${last_vu1_row}" "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})" at)
    check(at GREATER -1 ELSE "the built VU1 table does not end with the folder's last row: ${line}")
  elseif(line MATCHES "^last IOP module: (.*)")
    string(FIND "${last_iop_row}" "${CMAKE_MATCH_1}" at)
    check(at EQUAL 0 ELSE "the built IOP table does not end with the folder's last row: ${line}")
  endif()
endforeach()
check(disc_files EQUAL 50 ELSE "the built disc table holds ${disc_files} files")
