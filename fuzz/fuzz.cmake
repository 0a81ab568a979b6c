# libFuzzer targets. Configure a separate build directory with -DKESTREL_FUZZ=ON
# (and preferably -DKESTREL_SANITIZE=ON); see fuzz/README.
#
# With clang the code under test gets -fsanitize=fuzzer-no-link. With GCC it gets
# -fsanitize-coverage=trace-pc,trace-cmp, fuzz/gcc_coverage.cpp turns the block
# hooks into libFuzzer's extra counters, and the target links clang's libFuzzer
# runtime library (libclang_rt.fuzzer), which must be installed.
option(KESTREL_FUZZ "Build the libFuzzer targets" OFF)
if(KESTREL_FUZZ)
  add_executable(parse_fuzz ${CMAKE_SOURCE_DIR}/fuzz/parse_fuzz.cpp)
  target_link_libraries(parse_fuzz PRIVATE ${KESTREL_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(kestrel_fw PRIVATE -fsanitize=fuzzer-no-link)
    target_compile_options(parse_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(parse_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    file(GLOB _fuzz_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    if(NOT _fuzz_rt)
      message(FATAL_ERROR "KESTREL_FUZZ with GCC needs libclang_rt.fuzzer-x86_64.a (clang's compiler-rt)")
    endif()
    list(GET _fuzz_rt 0 _fuzz_rt)
    target_compile_options(kestrel_fw PRIVATE -fsanitize-coverage=trace-pc,trace-cmp)
    target_sources(parse_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
    target_link_libraries(parse_fuzz PRIVATE ${_fuzz_rt} stdc++ m dl pthread)
    target_link_options(parse_fuzz PRIVATE -Wl,--allow-multiple-definition)
  endif()

  # A bounded run in ctest. New inputs go to a scratch corpus in the build
  # directory so the seed corpus in the tree stays small.
  set(PARSE_FUZZ_SCRATCH ${CMAKE_BINARY_DIR}/fuzz-corpus-parse)
  file(MAKE_DIRECTORY ${PARSE_FUZZ_SCRATCH})
  add_test(NAME parse_fuzz
    COMMAND parse_fuzz -max_total_time=20 -max_len=2048 -timeout=10 -rss_limit_mb=4096
            ${PARSE_FUZZ_SCRATCH} ${CMAKE_SOURCE_DIR}/fuzz/corpus/parse)
  set_tests_properties(parse_fuzz PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
endif()

# Fuzz targets of other parts of the firmware, each in its own file.
include(${CMAKE_SOURCE_DIR}/fuzz/compile_fuzz.cmake OPTIONAL)
include(${CMAKE_SOURCE_DIR}/fuzz/vry_fuzz.cmake OPTIONAL)
include(${CMAKE_SOURCE_DIR}/fuzz/fat_fuzz.cmake OPTIONAL)
include(${CMAKE_SOURCE_DIR}/fuzz/robust_fuzz.cmake OPTIONAL)
