// PNG files of the simulated panels (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height RGB888 pixels (3 bytes each, row by row). On failure
// returns false and says why in *why.
bool sim_png_write(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &rgb,
                   std::string *why);
