# Libraries of the host side: libyaml reads the simulator's wiring files.
find_library(YAML_LIB yaml REQUIRED)
target_link_libraries(kestrel_host PUBLIC ${YAML_LIB})
