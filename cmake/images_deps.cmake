# Image files: gifio and jpegio (displayio.OnDiskBitmap needs no library).
# The decoding is done by giflib and libjpeg-turbo behind the small kit
# interfaces of shared-module/gifio/gif_kit.h and shared-module/jpegio/jpeg_kit.h.
find_path(GIFLIB_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIFLIB_LIBRARY gif REQUIRED)
find_package(JPEG REQUIRED)

target_compile_definitions(kestrel_fw PUBLIC VIREO_MODULE_GIFIO=1 VIREO_MODULE_JPEGIO=1)
target_include_directories(kestrel_fw PRIVATE ${GIFLIB_INCLUDE_DIR} ${JPEG_INCLUDE_DIRS})
target_link_libraries(kestrel_fw PUBLIC ${GIFLIB_LIBRARY} ${JPEG_LIBRARIES})

# tests/board/test_images.py (GIF, JPEG, GifWriter, BMP errors) runs with the
# other whole-board tests; the BMP pixel checks are the unit test test_images_bmp.

# A fuzz target over the three decoders (fuzz/corpus/image holds seeds: the
# first byte picks the decoder).
if(KESTREL_FUZZ)
  kestrel_fuzz_target(image_fuzz 4096)
endif()
