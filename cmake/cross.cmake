# kestrel-cross: the host tool that compiles .py files to compiled module files
# (.vry) with the firmware's own compiler, and disassembles either form.
add_executable(kestrel-cross ${CMAKE_SOURCE_DIR}/tools/kestrel_cross.cpp ${KESTREL_EXE_SRCS})
target_link_libraries(kestrel-cross PRIVATE ${KESTREL_LIBS})
