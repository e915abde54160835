# The VU producer identity is derived at every build from the lifter sources and tables
# (hash_lifter_sources.cmake), so files added to the lifters later count without edits here
# and a stale VU1 cache never survives a lifter change.
set(KORVO_VU_PRODUCER_INC ${CMAKE_BINARY_DIR}/generated/engine/vu_producer_identity.inc)
add_custom_target(korvo_vu_producer_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${CMAKE_SOURCE_DIR} -DTABLE_DIR=${KORVO_TABLE_DIR}
          -DOUTPUT=${KORVO_VU_PRODUCER_INC} -P ${CMAKE_CURRENT_LIST_DIR}/hash_lifter_sources.cmake
  BYPRODUCTS ${KORVO_VU_PRODUCER_INC}
  COMMENT "Deriving the VU producer identity"
  VERBATIM)
add_dependencies(korvo_vu_producer_identity korvo_tables)
add_dependencies(korvo_engine korvo_vu_producer_identity)
target_include_directories(korvo_engine PRIVATE ${CMAKE_BINARY_DIR}/generated/engine)
