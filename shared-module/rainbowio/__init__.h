// The colour wheel: a hue position (0..255, wrapping) as a 0xRRGGBB colour.
#pragma once

#include <cstdint>

int32_t common_hal_rainbowio_colorwheel(float pos);
