#include "shared-module/rainbowio/__init__.h"

#include <cmath>

namespace {

// 3 x the offset into a third of the wheel, as a colour channel. Negative
// positions (left after the reduction) must not push a channel out of 0..255.
int32_t channel(float offset) {
    float p = 3.0f * offset;
    if (!(p >= 0.0f)) {
        return 0;
    }
    return p >= 255.0f ? 255 : (int32_t)p;
}

}  // namespace

int32_t common_hal_rainbowio_colorwheel(float pos) {
    pos = pos - 256.0f * truncf(pos / 256.0f);
    if (pos < 85.0f) {
        int32_t p = channel(pos);
        return ((255 - p) << 16) | (p << 8);
    }
    if (pos < 170.0f) {
        int32_t p = channel(pos - 85.0f);
        return ((255 - p) << 8) | p;
    }
    int32_t p = channel(pos - 170.0f);
    return (p << 16) | (255 - p);
}
