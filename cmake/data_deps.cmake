# The data modules (json, msgpack, struct, zlib, hashlib, aesio, random, math,
# rainbowio): their switches, and the two libraries they stand on. zlib does the
# DEFLATE decoding and mbedtls the SHA and AES primitives; the board build links
# the same two libraries.
find_package(ZLIB REQUIRED)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/sha256.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)

target_compile_definitions(kestrel_fw PUBLIC
  VIREO_MODULE_MATH=1 VIREO_MODULE_RANDOM=1 VIREO_MODULE_RAINBOWIO=1
  VIREO_MODULE_HASHLIB=1 VIREO_MODULE_AESIO=1 VIREO_MODULE_ZLIB=1 VIREO_MODULE_STRUCT=1 VIREO_MODULE_JSON=1 VIREO_MODULE_MSGPACK=1)
target_include_directories(kestrel_fw PRIVATE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(kestrel_fw PUBLIC ZLIB::ZLIB ${MBEDCRYPTO_LIBRARY} m)

# Differential checks against independent implementations (CPython's json,
# struct, zlib and hashlib, Debian's msgpack package): inputs are made by the
# oracle, run through kestrel, and the results compared.
if(TARGET kestrel)
  add_test(NAME data_differential
    COMMAND ${KESTREL_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tests/py/data/differential.py --kestrel $<TARGET_FILE:kestrel>)
  set_tests_properties(data_differential PROPERTIES TIMEOUT 600 ENVIRONMENT "${KESTREL_TEST_ENV}")
endif()

# A fuzz target over the JSON and MessagePack decoders and zlib.decompress.
if(KESTREL_FUZZ)
  kestrel_fuzz_target(data_fuzz 4096)
endif()
