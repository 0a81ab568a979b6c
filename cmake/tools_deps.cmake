# The bitmap tools and bitmap filters: drawing and image operations on
# displayio bitmaps (they need the display stack's Bitmap and Palette).
target_compile_definitions(kestrel_fw PUBLIC VIREO_MODULE_BITMAPTOOLS=1 VIREO_MODULE_BITMAPFILTER=1)
