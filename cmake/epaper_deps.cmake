# E-paper, framebuffer and memory-LCD displays.
target_compile_definitions(kestrel_fw PUBLIC VIREO_MODULE_EPAPERDISPLAY=1 VIREO_MODULE_FRAMEBUFFERIO=1
  VIREO_MODULE_SHARPDISPLAY=1)
