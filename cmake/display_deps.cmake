# The display stack: its module switches, and libpng for the panel snapshots
# of the board simulator.
target_compile_definitions(kestrel_fw PUBLIC VIREO_MODULE_DISPLAYIO=1 VIREO_MODULE_TILEPALETTEMAPPER=1
  VIREO_MODULE_BUSDISPLAY=1 VIREO_MODULE_FOURWIRE=1 VIREO_MODULE_I2CDISPLAYBUS=1)
find_package(PNG REQUIRED)
target_link_libraries(kestrel_host PUBLIC PNG::PNG)
