# Further generated tables (message texts, ...) append their stamp to GENERATED_STAMPS.

# Compressed message texts: every VR_ERROR_TEXT("...") of the sources.
add_custom_command(
  OUTPUT ${GENHDR_DIR}/messages.stamp
  BYPRODUCTS ${GENHDR_DIR}/messages.generated.h ${GENHDR_DIR}/messages_data.generated.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_messages.py
          ${GENHDR_DIR}/messages.generated.h ${GENHDR_DIR}/messages_data.generated.h ${FW_DIRS} tests/unit
  COMMAND ${CMAKE_COMMAND} -E touch ${GENHDR_DIR}/messages.stamp
  DEPENDS ${FW_SRCS} ${FW_HDRS} ${CMAKE_SOURCE_DIR}/tools/gen_messages.py
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Generating compressed message texts")
list(APPEND GENERATED_STAMPS ${GENHDR_DIR}/messages.stamp)
