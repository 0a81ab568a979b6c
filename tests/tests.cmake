find_package(GTest REQUIRED)
include(GoogleTest)

# GoogleTest suites for internals: each tests/unit/*.cpp is its own binary, so a
# suite links only what it uses.
file(GLOB UNIT_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/test_*.cpp)
foreach(src ${UNIT_SRCS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${KESTREL_EXE_SRCS})
  target_link_libraries(${name} PRIVATE ${KESTREL_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()

# Python programs with expected output, run by build/kestrel run.
if(TARGET kestrel AND EXISTS ${CMAKE_SOURCE_DIR}/tests/py/run_tests.py)
  add_test(NAME py_programs
    COMMAND ${KESTREL_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/py/run_tests.py --kestrel $<TARGET_FILE:kestrel>)
  set_tests_properties(py_programs PROPERTIES TIMEOUT 1800 ENVIRONMENT "${KESTREL_TEST_ENV}")
endif()

# The same programs again, each module compiled to .vry by kestrel-cross first.
if(TARGET kestrel AND TARGET kestrel-cross AND EXISTS ${CMAKE_SOURCE_DIR}/tests/py/run_vry_tests.py)
  add_test(NAME py_programs_vry
    COMMAND ${KESTREL_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/py/run_vry_tests.py --kestrel $<TARGET_FILE:kestrel>
            --cross $<TARGET_FILE:kestrel-cross>)
  set_tests_properties(py_programs_vry PROPERTIES TIMEOUT 1800 ENVIRONMENT "${KESTREL_TEST_ENV}")
endif()

# Whole-board tests.
if(TARGET kestrel AND EXISTS ${CMAKE_SOURCE_DIR}/tests/board/run_tests.py)
  add_test(NAME board
    COMMAND ${KESTREL_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/board/run_tests.py --kestrel $<TARGET_FILE:kestrel>)
  set_tests_properties(board PROPERTIES TIMEOUT 1800 ENVIRONMENT "${KESTREL_TEST_ENV}")
endif()
