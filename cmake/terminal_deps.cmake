# The text terminal, its fonts (the built-in one and LVGL font files) and the
# supervisor's terminal on the primary display.
target_compile_definitions(kestrel_fw PUBLIC VIREO_MODULE_TERMINALIO=1 VIREO_MODULE_FONTIO=1 VIREO_MODULE_LVFONTIO=1)

# A fuzz target over LVGL font files drawn through a Terminal.
if(KESTREL_FUZZ)
  kestrel_fuzz_target(font_fuzz 8192)
endif()

# The built-in font's pixel table is generated from tools/gen_font_6x12.txt
# and checked in; this test notices a source edited without regenerating it.
add_test(NAME terminal_font_table COMMAND ${KESTREL_TEST_PYTHON} ${CMAKE_SOURCE_DIR}/tools/gen_font.py --check)
