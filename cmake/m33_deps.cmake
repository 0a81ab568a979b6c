# The firmware on an emulated Cortex-M33: the test configures and builds the
# separate bare-metal project (rtos-m33/, cross-compiled with arm-none-eabi-gcc)
# in <build>/m33 and runs the Python test programs on it under
# qemu-system-arm -M mps2-an505. Only the normal build runs it: the sanitizers
# do not exist on the board.
set(M33_BUILD_DIR ${CMAKE_BINARY_DIR}/m33)
if(NOT KESTREL_SANITIZE AND NOT KESTREL_GC_STRESS)
  find_program(M33_ARM_GXX arm-none-eabi-g++)
  find_program(M33_QEMU qemu-system-arm)
  if(M33_ARM_GXX AND M33_QEMU)
    add_test(NAME m33_programs
      COMMAND sh -c "\"$0\" -S \"$1\" -B \"$2\" -G \"$3\" -DCMAKE_TOOLCHAIN_FILE=\"$4\" >/dev/null \
&& \"$0\" --build \"$2\" -j 2 && \"$5\" \"$6\" --elf \"$2/kestrel-m33.elf\" --qemu \"$7\" -j 2"
        ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR}/rtos-m33 ${M33_BUILD_DIR} ${CMAKE_GENERATOR}
        ${CMAKE_SOURCE_DIR}/cmake/m33-toolchain.cmake ${Python3_EXECUTABLE}
        ${CMAKE_SOURCE_DIR}/tests/m33/run_tests.py ${M33_QEMU})
    set_tests_properties(m33_programs PROPERTIES TIMEOUT 900)
  else()
    message(STATUS "Cortex-M33 build not tested: arm-none-eabi-g++ or qemu-system-arm is missing")
    add_test(NAME m33_programs
      COMMAND sh -c "echo 'skipped: arm-none-eabi-g++ or qemu-system-arm is missing'; exit 77")
    set_tests_properties(m33_programs PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

# The programs written for this build also hold on the host.
if(TARGET kestrel)
  file(GLOB M33_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/m33/*.exp)
  list(TRANSFORM M33_PROGRAMS REPLACE "\\.exp$" ".py")
  add_test(NAME m33_programs_host
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/py/run_tests.py --kestrel $<TARGET_FILE:kestrel>
            ${M33_PROGRAMS})
  set_tests_properties(m33_programs_host PROPERTIES TIMEOUT 300 ENVIRONMENT "${KESTREL_TEST_ENV}")
endif()
