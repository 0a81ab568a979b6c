// The GIF89a decoder kit behind gifio.OnDiskGif: what the module needs of a
// frame-by-frame decoder that reads through callbacks and hands out decoded
// lines. This build puts Debian's giflib behind it (gif_kit_giflib.cpp); a
// compact decoder can replace that file on the board.
//
// Callbacks never raise: a failing read reports 0 bytes and the caller turns
// its own remembered error into an exception after the kit call returns.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of gif_kit_open and gif_kit_last_error.
enum : int {
    GIF_SUCCESS = 0,
    GIF_DECODE_ERROR,
    GIF_TOO_WIDE,
    GIF_INVALID_PARAMETER,
    GIF_UNSUPPORTED_FEATURE,
    GIF_FILE_NOT_OPEN,
    GIF_EARLY_EOF,
    GIF_EMPTY_FRAME,
    GIF_BAD_FILE,
    GIF_ERROR_MEMORY,
};

// Form of the 16-bit palette handed to the draw callback.
enum : uint8_t {
    GIF_PALETTE_RGB565_LE = 0,
    GIF_PALETTE_RGB565_BE = 1,  // RGB565 with its two bytes exchanged
    GIF_PALETTE_RGB888 = 2,     // only the 24-bit palette is filled
};

// The widest canvas the decoder accepts.
constexpr int GIF_MAX_WIDTH = 320;

struct gif_kit_t;

// One decoded line of the current frame, at canvas position (iX, iY + y).
struct gif_draw_t {
    void *pUser;
    int iX;
    int iY;
    int y;
    int iWidth;
    const uint8_t *pPixels;     // iWidth palette indices
    const uint16_t *pPalette;   // 256 entries, in the kit's 16-bit form
    const uint8_t *pPalette24;  // 256 entries of red, green, blue
    uint8_t ucTransparent;
    bool ucHasTransparency;
    uint8_t ucDisposalMethod;
    uint8_t ucBackground;
};

// Returns bytes delivered (0 at the end or after an error).
using gif_read_fn = int32_t (*)(void *user, uint8_t *buf, int32_t len);
// Returns the new position, or -1.
using gif_seek_fn = int32_t (*)(void *user, int32_t position);
using gif_draw_fn = void (*)(gif_draw_t *draw);

struct gif_info_t {
    int32_t iFrameCount;
    int32_t iDuration;  // milliseconds, every frame's delay summed
    int32_t iMaxDelay;
    int32_t iMinDelay;
};

struct gif_kit_t {
    void *user;
    gif_read_fn read;
    gif_seek_fn seek;
    gif_draw_fn draw;
    int32_t size;  // input size in bytes
    uint8_t palette_type;
    int canvas_width;
    int canvas_height;
    int last_error;
    void *impl;  // the decoder's own state (null when closed)
};

void gif_kit_begin(gif_kit_t *gif, uint8_t palette_type);
// GIF_SUCCESS, GIF_TOO_WIDE for a canvas wider than GIF_MAX_WIDTH, or another code.
[[nodiscard]] int gif_kit_open(gif_kit_t *gif, int32_t size, void *user, gif_read_fn read, gif_seek_fn seek,
                               gif_draw_fn draw);
// Scans the whole file for frame count and delays; playback restarts at the first frame.
[[nodiscard]] int gif_kit_get_info(gif_kit_t *gif, gif_info_t *info);
// Decodes and draws one frame. 1: more frames follow; 0: that was the last
// frame and the next call starts again at the first; -1: error (see
// gif_kit_last_error). *delay_ms gets the frame's delay.
[[nodiscard]] int gif_kit_play_frame(gif_kit_t *gif, int *delay_ms);
int gif_kit_last_error(const gif_kit_t *gif);
void gif_kit_close(gif_kit_t *gif);
