# The VU producer identity is derived at every build from the lifters' libraries: their sources,
# the files of their folders and every file those sources include, followed through the
# includes (hash_lifter_sources.cmake). The libraries are found from the lifters' link
# libraries, so a library, source or header added later counts without edits here and a stale
# VU1 cache never survives a change to anything that shapes the lifted texts.
set(KORVO_VU_PRODUCER_INC ${CMAKE_BINARY_DIR}/generated/engine/vu_producer_identity.inc)
set(KORVO_VU_PRODUCER_SOURCES ${CMAKE_BINARY_DIR}/generated/engine/vu_producer_sources.txt)
set(KORVO_VU_PRODUCER_FILES ${CMAKE_BINARY_DIR}/generated/engine/vu_producer_files.txt)
add_custom_target(korvo_vu_producer_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${CMAKE_SOURCE_DIR} -DBINARY_ROOT=${CMAKE_BINARY_DIR}
          -DTABLE_DIR=${KORVO_TABLE_DIR} -DSOURCE_LIST=${KORVO_VU_PRODUCER_SOURCES}
          -DOUTPUT=${KORVO_VU_PRODUCER_INC} -DFILES_OUTPUT=${KORVO_VU_PRODUCER_FILES}
          -P ${CMAKE_CURRENT_LIST_DIR}/hash_lifter_sources.cmake
  BYPRODUCTS ${KORVO_VU_PRODUCER_INC} ${KORVO_VU_PRODUCER_FILES}
  COMMENT "Deriving the VU producer identity"
  VERBATIM)
add_dependencies(korvo_vu_producer_identity korvo_tables)
add_dependencies(korvo_engine korvo_vu_producer_identity)
target_include_directories(korvo_engine PRIVATE ${CMAKE_BINARY_DIR}/generated/engine)

# Writes the list the script reads: "target", "source", "folder" and "include" lines, paths in
# the source tree relative to it, so that the script can be pointed at a copy of the tree.
# Deferred to the end of the configuration, when the lifters' libraries exist.
function(korvo_write_vu_producer_sources list_file)
  set(pending korvo_lift_vu1 korvo_lift_iop_modules)
  set(seen "")
  set(text "")
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(folder ${target} SOURCE_DIR)
    string(APPEND text "target ${target}\n")
    set(entries "")
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
      list(APPEND entries "source ${source}")
    endforeach()
    list(APPEND entries "folder ${folder}")
    get_target_property(includes ${target} INCLUDE_DIRECTORIES)
    foreach(include IN LISTS includes)
      list(APPEND entries "include ${include}")
    endforeach()
    foreach(entry IN LISTS entries)
      string(REGEX MATCH "^([a-z]+) (.*)$" matched "${entry}")
      set(path "${CMAKE_MATCH_2}")
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
      if(in_source AND NOT in_build)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
        if(path STREQUAL "")
          set(path ".")
        endif()
      endif()
      string(APPEND text "${CMAKE_MATCH_1} ${path}\n")
    endforeach()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}" @ONLY)
endfunction()
# A deferred call sees the top directory's variables: the list's path goes in as a literal.
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
  CALL korvo_write_vu_producer_sources [[${KORVO_VU_PRODUCER_SOURCES}]])")
# The identity tests read both lists.
set(KORVO_VU_PRODUCER_SOURCES ${KORVO_VU_PRODUCER_SOURCES} PARENT_SCOPE)
set(KORVO_VU_PRODUCER_FILES ${KORVO_VU_PRODUCER_FILES} PARENT_SCOPE)
