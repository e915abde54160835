# Run at every build (cmake -P): derives the VU producer identity from every file under
# lift/vu1 and lift/iop and from the built-in tables the lifters compile, and rewrites OUTPUT
# only when the value changed, so an unchanged tree recompiles nothing.
# SOURCE_ROOT: the repository root; TABLE_DIR: the table folder; OUTPUT: the .inc to write.
cmake_minimum_required(VERSION 3.25)

# Names are relative, so the value is the same wherever the tree is checked out.
set(listing "korvo vu producer 1\n")
foreach(folder lift/vu1 lift/iop)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/${folder}/*")
  list(SORT files)
  foreach(file IN LISTS files)
    file(SHA256 "${SOURCE_ROOT}/${file}" digest)
    string(APPEND listing "${file}\n${digest}\n")
  endforeach()
endforeach()
if(TABLE_DIR)
  file(GLOB tables LIST_DIRECTORIES false RELATIVE "${TABLE_DIR}" "${TABLE_DIR}/*")
  list(SORT tables)
  foreach(table IN LISTS tables)
    file(SHA256 "${TABLE_DIR}/${table}" digest)
    string(APPEND listing "tables/${table}\n${digest}\n")
  endforeach()
endif()
string(SHA256 identity "${listing}")

set(text "\"${identity}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}.tmp" "${text}")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
endif()
