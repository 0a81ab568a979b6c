# libFuzzer targets. Configure a separate build directory with -DKESTREL_FUZZ=ON
# (and preferably -DKESTREL_SANITIZE=ON); see fuzz/README.
#
# With clang the code under test gets -fsanitize=fuzzer-no-link. With GCC it gets
# -fsanitize-coverage=trace-pc,trace-cmp, fuzz/gcc_coverage.cpp turns the block
# hooks into libFuzzer's extra counters, and the target links clang's libFuzzer
# runtime library (libclang_rt.fuzzer), which must be installed.
option(KESTREL_FUZZ "Build the libFuzzer targets" OFF)

# kestrel_fuzz_target(NAME MAX_LEN [SEEDS dir...]): the target fuzz/NAME.cpp
# over the instrumented firmware, and a bounded run of it in ctest. New inputs
# go to a scratch corpus in the build directory so the seed corpus in the tree
# (fuzz/corpus/<NAME without _fuzz>, plus any SEEDS) stays small.
function(kestrel_fuzz_target name max_len)
  cmake_parse_arguments(ARG "" "" "SEEDS" ${ARGN})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${KESTREL_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
    target_link_libraries(${name} PRIVATE ${KESTREL_FUZZ_RT} stdc++ m dl pthread)
    target_link_options(${name} PRIVATE -Wl,--allow-multiple-definition)
  endif()
  string(REGEX REPLACE "_fuzz$" "" short ${name})
  set(scratch ${CMAKE_BINARY_DIR}/fuzz-corpus-${short})
  file(MAKE_DIRECTORY ${scratch})
  set(seeds)
  # fuzz/corpus/<short>.dirs names more seed directories of the tree (the
  # test programs, say), one per line; fuzz/run_all.sh reads it too.
  set(listed)
  if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${short}.dirs)
    file(STRINGS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${short}.dirs listed)
    list(TRANSFORM listed PREPEND ${CMAKE_SOURCE_DIR}/)
  endif()
  foreach(d ${CMAKE_SOURCE_DIR}/fuzz/corpus/${short} ${ARG_SEEDS} ${listed})
    if(IS_DIRECTORY ${d})
      list(APPEND seeds ${d})
    endif()
  endforeach()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=20 -max_len=${max_len} -timeout=10 -rss_limit_mb=4096 ${scratch} ${seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
endfunction()

if(KESTREL_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(kestrel_fw PRIVATE -fsanitize=fuzzer-no-link)
  else()
    file(GLOB _fuzz_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    if(NOT _fuzz_rt)
      message(FATAL_ERROR "KESTREL_FUZZ with GCC needs libclang_rt.fuzzer-x86_64.a (clang's compiler-rt)")
    endif()
    list(GET _fuzz_rt 0 KESTREL_FUZZ_RT)
    target_compile_options(kestrel_fw PRIVATE -fsanitize-coverage=trace-pc,trace-cmp)
  endif()
  # The simulator's readers of outside bytes live in the host library: only
  # they are instrumented there, so its threads and terminal code add no noise.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(_fuzz_host_cov -fsanitize=fuzzer-no-link)
  else()
    set(_fuzz_host_cov -fsanitize-coverage=trace-pc,trace-cmp)
  endif()
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/sim/nbd.cpp ${CMAKE_SOURCE_DIR}/sim/control.cpp
    ${CMAKE_SOURCE_DIR}/sim/wiring.cpp APPEND PROPERTY COMPILE_OPTIONS ${_fuzz_host_cov})

  kestrel_fuzz_target(parse_fuzz 2048)
  # The compiler's target: parse + compile + disassemble.
  kestrel_fuzz_target(compile_fuzz 2048 SEEDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/parse)
  # The compiled-module loader.
  kestrel_fuzz_target(vry_fuzz 4096)
  # The FAT layer: mount, walk and change damaged volumes.
  kestrel_fuzz_target(fat_fuzz 600)
  # struct formats and settings.toml text.
  kestrel_fuzz_target(struct_fuzz 1024)
  kestrel_fuzz_target(settings_fuzz 1024)
  # Console streams into the REPLs, and source compiled and run.
  kestrel_fuzz_target(repl_fuzz 2048)
  kestrel_fuzz_target(run_fuzz 2048)
  # The simulator's NBD server, wiring files and control-socket commands.
  kestrel_fuzz_target(nbd_fuzz 4096)
  kestrel_fuzz_target(control_fuzz 1024)
  kestrel_fuzz_target(wiring_fuzz 2048)
endif()

# Fuzz targets that belong with a module area are declared by that area's
# cmake/<area>_deps.cmake, with kestrel_fuzz_target() inside if(KESTREL_FUZZ).
