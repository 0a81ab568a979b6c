# The compiler's libFuzzer target (parse + compile + disassemble). Included after
# fuzz/fuzz.cmake, in a build directory configured with -DKESTREL_FUZZ=ON; it
# reuses that file's instrumentation of kestrel_fw (see fuzz/README).
if(KESTREL_FUZZ)
  add_executable(compile_fuzz ${CMAKE_SOURCE_DIR}/fuzz/compile_fuzz.cpp)
  target_link_libraries(compile_fuzz PRIVATE ${KESTREL_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(compile_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(compile_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    file(GLOB _compile_fuzz_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    list(GET _compile_fuzz_rt 0 _compile_fuzz_rt)
    target_sources(compile_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
    target_link_libraries(compile_fuzz PRIVATE ${_compile_fuzz_rt} stdc++ m dl pthread)
    target_link_options(compile_fuzz PRIVATE -Wl,--allow-multiple-definition)
  endif()

  set(COMPILE_FUZZ_SCRATCH ${CMAKE_BINARY_DIR}/fuzz-corpus-compile)
  file(MAKE_DIRECTORY ${COMPILE_FUZZ_SCRATCH})
  add_test(NAME compile_fuzz
    COMMAND compile_fuzz -max_total_time=20 -max_len=2048 -timeout=10 -rss_limit_mb=4096
            ${COMPILE_FUZZ_SCRATCH} ${CMAKE_SOURCE_DIR}/fuzz/corpus/compile ${CMAKE_SOURCE_DIR}/fuzz/corpus/parse)
  set_tests_properties(compile_fuzz PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
endif()
