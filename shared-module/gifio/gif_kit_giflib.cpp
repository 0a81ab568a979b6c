// The GIF decoder kit over giflib's low-level record interface: records are
// read one at a time so that only the current frame's line is in memory, and
// lines go to the draw callback as they are decoded.
#include "py/vrconfig.h"

#if VIREO_MODULE_GIFIO

#include "shared-module/gifio/gif_kit.h"

#include <cstdlib>
#include <cstring>

#include <gif_lib.h>

namespace {

// What the decoder keeps between calls. It is allocated zeroed by gif_kit_open and freed by
// gif_kit_close. A rewind replaces only the giflib handle and resets the graphic control; the line
// buffer and the previous frame's rectangle live on.
struct giflib_state_t {
    GifFileType *gif;
    bool pending_image;     // the lookahead already consumed an image record's type
    bool played_this_pass;  // a frame was drawn since the last rewind
    // Graphic control of the frame to come.
    int delay_cs;
    int transparent;  // -1: none
    int disposal;
    // The previous frame, for its disposal.
    bool have_previous;
    int prev_x, prev_y, prev_w, prev_h, prev_disposal;
    uint8_t *line;
    // Bytes allocated for line; it grows and never shrinks until the kit is closed.
    size_t line_cap;
    uint16_t pal16[256];
    uint8_t pal24[256 * 3];
};

giflib_state_t *state(gif_kit_t *g) { return (giflib_state_t *)g->impl; }

// The input function given to giflib. UserData is the kit pointer passed to DGifOpen. A negative
// count becomes 0, which giflib sees as a short read and reports as a failure.
int read_thunk(GifFileType *f, GifByteType *buf, int len) {
    gif_kit_t *g = (gif_kit_t *)f->UserData;
    int32_t n = g->read(g->user, buf, len);
    return n < 0 ? 0 : n;
}

// A failed read becomes GIF_EARLY_EOF, since from here a stream error and a truncated file look
// the same; the caller tells them apart by the error its read callback remembered.
int map_error(int giflib_error) {
    switch (giflib_error) {
        case D_GIF_ERR_NOT_ENOUGH_MEM: return GIF_ERROR_MEMORY;
        case D_GIF_ERR_READ_FAILED: return GIF_EARLY_EOF;
        case D_GIF_ERR_NOT_GIF_FILE:
        case D_GIF_ERR_NO_SCRN_DSCR: return GIF_BAD_FILE;
        default: return GIF_DECODE_ERROR;
    }
}

// Records the code for gif_kit_last_error and gives the -1 that gif_kit_play_frame returns on
// error.
int fail(gif_kit_t *g, int code) {
    g->last_error = code;
    return -1;
}

void close_handle(giflib_state_t *s) {
    if (s->gif != nullptr) {
        int err = 0;
        DGifCloseFile(s->gif, &err);
        s->gif = nullptr;
    }
    // The flag speaks of a record in the stream just closed; left set, it would make the next pass
    // take its first record for an image.
    s->pending_image = false;
}

// A graphic control holds for the one image that follows it, so this runs after each image as well
// as at every rewind.
void reset_control(giflib_state_t *s) {
    s->delay_cs = 0;
    s->transparent = -1;
    s->disposal = 0;
}

// (Re)starts reading at the first byte: the header and the logical screen.
int open_handle(gif_kit_t *g) {
    giflib_state_t *s = state(g);
    close_handle(s);
    // The seek must come first, because DGifOpen reads the header at once from wherever the input
    // stands.
    if (g->seek(g->user, 0) != 0) {
        return GIF_EARLY_EOF;
    }
    int err = 0;
    s->gif = DGifOpen(g, read_thunk, &err);
    if (s->gif == nullptr) {
        return map_error(err);
    }
    // have_previous is left alone, so a last frame with disposal 2 is still cleared when the next
    // pass draws its first frame.
    s->played_this_pass = false;
    reset_control(s);
    return GIF_SUCCESS;
}

// Reads one extension; a graphic control block sets the next frame's delay,
// transparency and disposal.
int read_extension(gif_kit_t *g) {
    giflib_state_t *s = state(g);
    int code = 0;
    GifByteType *ext = nullptr;
    if (DGifGetExtension(s->gif, &code, &ext) == GIF_ERROR) {
        return map_error(s->gif->Error);
    }
    // ext[0] is the length of the block, and its bytes follow. For 4, 0x09, 0x0A, 0x00, 0x05 the
    // disposal is (9 >> 2) & 7 = 2, the delay is 10 hundredths of a second, and the set low bit
    // makes index 5 transparent.
    if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        s->disposal = (ext[1] >> 2) & 7;
        s->delay_cs = ext[2] | (ext[3] << 8);
        s->transparent = (ext[1] & 1) ? ext[4] : -1;
    }
    // The remaining sub-blocks must be read up to the null that ends them, or the next record type
    // would be read from the middle of the extension.
    while (ext != nullptr) {
        if (DGifGetExtensionNext(s->gif, &ext) == GIF_ERROR) {
            return map_error(s->gif->Error);
        }
    }
    return GIF_SUCCESS;
}

// Skips the image data of the current image record.
int skip_image_data(giflib_state_t *s) {
    // DGifGetCode hands out the compressed blocks without decoding them, so skipping costs reading
    // but no decompression. As with extensions, the blocks have to be read to their end.
    int code_size = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(s->gif, &code_size, &block) == GIF_ERROR) {
        return map_error(s->gif->Error);
    }
    while (block != nullptr) {
        if (DGifGetCodeNext(s->gif, &block) == GIF_ERROR) {
            return map_error(s->gif->Error);
        }
    }
    return GIF_SUCCESS;
}

// Converts a colour map into both palette forms. Entries beyond the map stay zero, so an index
// outside it, or a frame with no map at all, comes out black.
void load_palette(gif_kit_t *g, const ColorMapObject *map) {
    giflib_state_t *s = state(g);
    memset(s->pal16, 0, sizeof(s->pal16));
    memset(s->pal24, 0, sizeof(s->pal24));
    int count = map == nullptr ? 0 : map->ColorCount;
    if (count > 256) {
        count = 256;
    }
    for (int i = 0; i < count; i++) {
        const GifColorType &c = map->Colors[i];
        s->pal24[i * 3] = c.Red;
        s->pal24[i * 3 + 1] = c.Green;
        s->pal24[i * 3 + 2] = c.Blue;
        // Red 255, green 128, blue 0 gives 0xF800 | 0x0400 = 0xFC00; with the bytes exchanged it
        // is 0x00FC.
        uint16_t v = (uint16_t)(((c.Red >> 3) << 11) | ((c.Green >> 2) << 5) | (c.Blue >> 3));
        if (g->palette_type == GIF_PALETTE_RGB565_BE) {
            v = (uint16_t)((v >> 8) | (v << 8));
        }
        s->pal16[i] = v;
    }
}

bool ensure_line(giflib_state_t *s, size_t width) {
    if (width <= s->line_cap) {
        return true;
    }
    // On failure realloc leaves the old block in place, so line and line_cap are changed only
    // after success and still agree.
    uint8_t *p = (uint8_t *)realloc(s->line, width);
    if (p == nullptr) {
        return false;
    }
    s->line = p;
    s->line_cap = width;
    return true;
}

// Hands the line buffer to the draw callback. x and y are the frame's corner on the canvas and row
// counts within the frame. The pointers lead into the kit's state and the next line overwrites the
// pixels, so the callback must use them before it returns.
void draw_line(gif_kit_t *g, int x, int y, int row, int width, int transparent, int disposal) {
    giflib_state_t *s = state(g);
    gif_draw_t d;
    d.pUser = g->user;
    d.iX = x;
    d.iY = y;
    d.y = row;
    d.iWidth = width;
    d.pPixels = s->line;
    d.pPalette = s->pal16;
    d.pPalette24 = s->pal24;
    d.ucHasTransparency = transparent >= 0;
    d.ucTransparent = (uint8_t)(transparent < 0 ? 0 : transparent);
    d.ucDisposalMethod = (uint8_t)disposal;
    d.ucBackground = (uint8_t)s->gif->SBackGroundColor;
    g->draw(&d);
}

// Disposal 2 of the previous frame: its rectangle goes back to the background colour.
int restore_background(gif_kit_t *g) {
    giflib_state_t *s = state(g);
    if (!s->have_previous || s->prev_disposal != 2 || s->prev_w <= 0) {
        return GIF_SUCCESS;
    }
    if (!ensure_line(s, (size_t)s->prev_w)) {
        return GIF_ERROR_MEMORY;
    }
    // The background index belongs to the global colour map, so that map is loaded here even if
    // the coming frame has its own.
    load_palette(g, s->gif->SColorMap);
    memset(s->line, s->gif->SBackGroundColor, (size_t)s->prev_w);
    for (int row = 0; row < s->prev_h; row++) {
        // With -1 for transparency every pixel is written, even where the background index equals
        // a transparent one.
        draw_line(g, s->prev_x, s->prev_y, row, s->prev_w, -1, 0);
    }
    return GIF_SUCCESS;
}

// Decodes the image whose descriptor was just read and draws its lines.
int decode_frame(gif_kit_t *g) {
    giflib_state_t *s = state(g);
    const GifImageDesc &desc = s->gif->Image;
    // This has to come before the frame's palette is loaded and its lines are decoded, because it
    // fills the same palette and line buffers.
    int rc = restore_background(g);
    if (rc != GIF_SUCCESS) {
        return rc;
    }
    load_palette(g, desc.ColorMap != nullptr ? desc.ColorMap : s->gif->SColorMap);
    if (desc.Width <= 0 || desc.Height <= 0) {
        // An empty rectangle draws nothing, but its data still stands in the stream before the
        // next record.
        rc = skip_image_data(s);
    } else if (!ensure_line(s, (size_t)desc.Width)) {
        rc = GIF_ERROR_MEMORY;
    } else {
        // Interlaced frames arrive in four passes: every 8th row from 0, every
        // 8th from 4, every 4th from 2, every 2nd from 1.
        static const int start[4] = {0, 4, 2, 1};
        // For a height of 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int step[4] = {8, 8, 4, 2};
        int pass = 0;
        int row = 0;
        for (int i = 0; i < desc.Height; i++) {
            if (DGifGetLine(s->gif, s->line, desc.Width) == GIF_ERROR) {
                rc = map_error(s->gif->Error);
                break;
            }
            if (desc.Interlace) {
                // A loop and not a single test, since a low frame can leave passes empty: with a
                // height of 2, row 0 is followed by row 1, and passes 1 and 2 are skipped in one
                // go.
                while (pass < 4 && start[pass] + row * step[pass] >= desc.Height) {
                    pass++;
                    row = 0;
                }
                if (pass == 4) {
                    break;  // cannot happen: the four passes hold exactly Height rows
                }
                draw_line(g, desc.Left, desc.Top, start[pass] + row * step[pass], desc.Width, s->transparent,
                          s->disposal);
                row++;
            } else {
                draw_line(g, desc.Left, desc.Top, i, desc.Width, s->transparent, s->disposal);
            }
        }
    }
    // Recorded even when decoding stopped halfway, as the lines drawn so far are already on the
    // canvas.
    s->have_previous = true;
    s->prev_x = desc.Left;
    s->prev_y = desc.Top;
    s->prev_w = desc.Width;
    s->prev_h = desc.Height;
    s->prev_disposal = s->disposal;
    s->played_this_pass = true;
    return rc;
}

}  // namespace

void gif_kit_begin(gif_kit_t *gif, uint8_t palette_type) {
    // gif_kit_open begins by closing the kit, which looks at impl, so the structure must have been
    // zeroed here before the first open.
    memset(gif, 0, sizeof(*gif));
    gif->palette_type = palette_type;
}

int gif_kit_open(gif_kit_t *g, int32_t size, void *user, gif_read_fn read, gif_seek_fn seek, gif_draw_fn draw) {
    gif_kit_close(g);
    g->size = size;
    g->user = user;
    g->read = read;
    g->seek = seek;
    g->draw = draw;
    g->impl = calloc(1, sizeof(giflib_state_t));
    if (g->impl == nullptr) {
        return g->last_error = GIF_ERROR_MEMORY;
    }
    int rc = open_handle(g);
    if (rc == GIF_SUCCESS) {
        GifFileType *f = state(g)->gif;
        // A canvas of 320 pixels is accepted, one of 321 is refused.
        if (f->SWidth > GIF_MAX_WIDTH) {
            rc = GIF_TOO_WIDE;
        } else if (f->SWidth <= 0 || f->SHeight <= 0) {
            rc = GIF_BAD_FILE;
        } else {
            g->canvas_width = f->SWidth;
            g->canvas_height = f->SHeight;
        }
    }
    if (rc != GIF_SUCCESS) {
        // After a failed open no state remains, and a later gif_kit_play_frame reports
        // GIF_FILE_NOT_OPEN.
        gif_kit_close(g);
    }
    return g->last_error = rc;
}

// Rewinds, walks the records without decoding pixels, and rewinds again. Errors met during the
// walk only end it; the result tells whether the last rewind worked.
int gif_kit_get_info(gif_kit_t *g, gif_info_t *info) {
    info->iFrameCount = info->iDuration = info->iMaxDelay = info->iMinDelay = 0;
    if (g->impl == nullptr) {
        return GIF_FILE_NOT_OPEN;
    }
    giflib_state_t *s = state(g);
    int rc = open_handle(g);
    bool done = rc != GIF_SUCCESS;
    // A damaged tail ends the count: what was read before it stands.
    while (!done) {
        GifRecordType type;
        if (DGifGetRecordType(s->gif, &type) == GIF_ERROR) {
            break;
        }
        switch (type) {
            case EXTENSION_RECORD_TYPE:
                done = read_extension(g) != GIF_SUCCESS;
                break;
            case IMAGE_DESC_RECORD_TYPE: {
                if (DGifGetImageHeader(s->gif) == GIF_ERROR || skip_image_data(s) != GIF_SUCCESS) {
                    done = true;
                    break;
                }
                // Hundredths of a second become milliseconds. Delays of 10 and 4 give a minimum of
                // 40, a maximum of 100 and a duration of 140. The first frame sets the minimum,
                // which would otherwise stay at its initial 0.
                int delay = s->delay_cs * 10;
                if (info->iFrameCount == 0 || delay < info->iMinDelay) {
                    info->iMinDelay = delay;
                }
                if (delay > info->iMaxDelay) {
                    info->iMaxDelay = delay;
                }
                info->iDuration += delay;
                info->iFrameCount++;
                reset_control(s);
                break;
            }
            default:
                done = true;
                break;
        }
    }
    // The walk has used up the stream, so playback needs a fresh handle at the first byte.
    rc = open_handle(g);
    return rc;
}

// Works in two loops: the first reads records until an image is found and drawn, the second reads
// on to learn whether another image follows, which decides between 1 and 0.
int gif_kit_play_frame(gif_kit_t *g, int *delay_ms) {
    *delay_ms = 0;
    giflib_state_t *s = state(g);
    if (s == nullptr) {
        return fail(g, GIF_FILE_NOT_OPEN);
    }
    // The handle is null when the rewind at the end of the previous pass failed; it is tried again
    // here.
    if (s->gif == nullptr) {
        int rc = open_handle(g);
        if (rc != GIF_SUCCESS) {
            return fail(g, rc);
        }
    }
    for (;;) {
        GifRecordType type;
        // The previous call's lookahead has already read this type byte. Reading another would
        // take the first byte of the image descriptor for a record type.
        if (s->pending_image) {
            type = IMAGE_DESC_RECORD_TYPE;
            s->pending_image = false;
        } else if (DGifGetRecordType(s->gif, &type) == GIF_ERROR) {
            return fail(g, map_error(s->gif->Error));
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int rc = read_extension(g);
            if (rc != GIF_SUCCESS) {
                return fail(g, rc);
            }
            continue;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            // A file without images would otherwise be rewound and read again for ever.
            if (!s->played_this_pass) {
                return fail(g, GIF_EMPTY_FRAME);
            }
            int rc = open_handle(g);
            if (rc != GIF_SUCCESS) {
                return fail(g, rc);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            return fail(g, GIF_DECODE_ERROR);
        }
        if (DGifGetImageHeader(s->gif) == GIF_ERROR) {
            return fail(g, map_error(s->gif->Error));
        }
        *delay_ms = s->delay_cs * 10;
        int rc = decode_frame(g);
        // This must happen before the lookahead, which may already read the next frame's graphic
        // control; that has to survive until the next call.
        reset_control(s);
        if (rc != GIF_SUCCESS) {
            return fail(g, rc);
        }
        break;
    }
    // Look ahead to the next image: when none follows (the trailer, or a
    // damaged tail after a good frame) this was the last frame and playback
    // starts over.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(s->gif, &type) == GIF_ERROR) {
            break;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            s->pending_image = true;
            return 1;
        }
        if (type != EXTENSION_RECORD_TYPE || read_extension(g) != GIF_SUCCESS) {
            break;
        }
    }
    // A failed reopen shows at the next call.
    if (open_handle(g) != GIF_SUCCESS) {
        close_handle(s);
    }
    return 0;
}

int gif_kit_last_error(const gif_kit_t *g) { return g->last_error; }

// Closes the giflib handle before freeing the state that points to it. Once impl is null, a
// further call returns at once.
void gif_kit_close(gif_kit_t *g) {
    giflib_state_t *s = state(g);
    if (s == nullptr) {
        return;
    }
    close_handle(s);
    free(s->line);
    free(s);
    g->impl = nullptr;
}

#endif  // VIREO_MODULE_GIFIO
