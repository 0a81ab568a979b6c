# libFuzzer target over the JSON and MessagePack decoders and zlib.decompress
# (included from cmake/data_deps.cmake when KESTREL_FUZZ is on; the firmware's
# instrumentation is set up by fuzz/fuzz.cmake).
add_executable(data_fuzz ${CMAKE_SOURCE_DIR}/fuzz/data_fuzz.cpp)
target_link_libraries(data_fuzz PRIVATE ${KESTREL_LIBS})
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(data_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(data_fuzz PRIVATE -fsanitize=fuzzer)
else()
  file(GLOB _data_fuzz_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  list(GET _data_fuzz_rt 0 _data_fuzz_rt)
  target_sources(data_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
  target_link_libraries(data_fuzz PRIVATE ${_data_fuzz_rt} stdc++ m dl pthread)
  target_link_options(data_fuzz PRIVATE -Wl,--allow-multiple-definition)
endif()

set(DATA_FUZZ_SCRATCH ${CMAKE_BINARY_DIR}/fuzz-corpus-data)
file(MAKE_DIRECTORY ${DATA_FUZZ_SCRATCH})
add_test(NAME data_fuzz
  COMMAND data_fuzz -max_total_time=20 -max_len=4096 -timeout=10 -rss_limit_mb=4096
          ${DATA_FUZZ_SCRATCH} ${CMAKE_SOURCE_DIR}/fuzz/corpus/data)
set_tests_properties(data_fuzz PROPERTIES TIMEOUT 120
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
