# libFuzzer targets over struct formats and settings.toml text (included from
# fuzz/fuzz.cmake, which sets up the firmware's instrumentation).
if(KESTREL_FUZZ)
foreach(_t struct_fuzz settings_fuzz)
  add_executable(${_t} ${CMAKE_SOURCE_DIR}/fuzz/${_t}.cpp)
  target_link_libraries(${_t} PRIVATE ${KESTREL_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${_t} PRIVATE -fsanitize=fuzzer)
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer)
  else()
    file(GLOB _robust_fuzz_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    list(GET _robust_fuzz_rt 0 _robust_fuzz_rt)
    target_sources(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
    target_link_libraries(${_t} PRIVATE ${_robust_fuzz_rt} stdc++ m dl pthread)
    target_link_options(${_t} PRIVATE -Wl,--allow-multiple-definition)
  endif()
  string(REPLACE "_fuzz" "" _name ${_t})
  set(_scratch ${CMAKE_BINARY_DIR}/fuzz-corpus-${_name})
  file(MAKE_DIRECTORY ${_scratch})
  add_test(NAME ${_t}
    COMMAND ${_t} -max_total_time=20 -max_len=1024 -timeout=10 -rss_limit_mb=4096
            ${_scratch} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${_name})
  set_tests_properties(${_t} PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
endforeach()
endif()
