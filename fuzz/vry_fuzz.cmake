# The compiled-module loader's libFuzzer target. Included from fuzz/fuzz.cmake
# in a build directory configured with -DKESTREL_FUZZ=ON; it reuses that file's
# instrumentation of kestrel_fw (see fuzz/README).
if(KESTREL_FUZZ)
  add_executable(vry_fuzz ${CMAKE_SOURCE_DIR}/fuzz/vry_fuzz.cpp)
  target_link_libraries(vry_fuzz PRIVATE ${KESTREL_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(vry_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(vry_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    file(GLOB _vry_fuzz_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    list(GET _vry_fuzz_rt 0 _vry_fuzz_rt)
    target_sources(vry_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
    target_link_libraries(vry_fuzz PRIVATE ${_vry_fuzz_rt} stdc++ m dl pthread)
    target_link_options(vry_fuzz PRIVATE -Wl,--allow-multiple-definition)
  endif()

  set(VRY_FUZZ_SCRATCH ${CMAKE_BINARY_DIR}/fuzz-corpus-vry)
  file(MAKE_DIRECTORY ${VRY_FUZZ_SCRATCH})
  add_test(NAME vry_fuzz
    COMMAND vry_fuzz -max_total_time=20 -max_len=4096 -timeout=10 -rss_limit_mb=4096
            ${VRY_FUZZ_SCRATCH} ${CMAKE_SOURCE_DIR}/fuzz/corpus/vry)
  set_tests_properties(vry_fuzz PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
endif()
