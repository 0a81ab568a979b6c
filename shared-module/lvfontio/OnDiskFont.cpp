/*
 * Serves glyphs of a font file from a bitmap that acts as a cache of fixed-width slots.
 * Construction walks the file's chunks, checks them, tallies glyph advances to choose the slot
 * width and count, then allocates the bitmap and its bookkeeping. A request for a code point first
 * searches the slots; on a miss it goes from character map to glyph id, to file offset, to a bit
 * reader that draws the pixels. The codepoints and reference_counts arrays run parallel to the
 * slots: a count above 0 protects a slot from reuse, and a glyph wider than one slot takes two
 * neighbours holding the same code point. The file stays open for the font's whole life, since
 * character maps and glyphs are read on demand.
 */
#include "shared-module/lvfontio/OnDiskFont.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Why a load failed. With the collector's allocator the constructor turns this into an exception;
// otherwise the reason is dropped and the font is simply left deinited.
enum class load_error { none, path, open, file, memory };

// Limits that keep a hostile file from asking for absurd work or memory; real
// fonts are far inside them.
constexpr uint32_t MAX_FONT_SIZE = 1024;
// Also keeps 12 + 16 * n in read_cmap far from wrapping.
constexpr uint32_t MAX_CMAP_SUBTABLES = 4096;
constexpr uint32_t MAX_BITMAP_WIDTH = 32767;  // pixel coordinates are 16-bit
// bits_read gathers a field in 32 bits, so a wider one would lose its top bits.
constexpr uint32_t MAX_FIELD_BITS = 32;

// `scanned` asks the collector to look for pointers inside the block. It is set for the bitmap
// object, which holds the pointer to the pixel block, and left off for plain data. The port
// allocator has no use for it.
void *font_alloc(lvfontio_ondiskfont_t *self, size_t n, bool scanned) {
    if (self->use_gc_allocator) {
        return m_malloc_helper(n, scanned ? (unsigned)M_MALLOC_COLLECT : 0u);
    }
    return port_malloc(n, false);
}

// Must pair with font_alloc, so use_gc_allocator may not change while the font owns memory.
// Accepting null lets deinit run on a half-loaded font.
void font_free(lvfontio_ondiskfont_t *self, void *p) {
    if (p == nullptr) {
        return;
    }
    if (self->use_gc_allocator) {
        m_free(p);
    } else {
        port_free(p);
    }
}

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a byte promotes to signed int, and shifting one of 0x80
// or more left by 24 would reach the sign bit.
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

// Exactly n bytes at file offset ofs.
bool read_at(lvfontio_ondiskfont_t *self, uint32_t ofs, void *buf, uint32_t n) {
    // The length is compared with what is left after ofs, not as ofs + n, which could wrap past 32
    // bits and appear to fit.
    if (!self->file_is_open || ofs > self->file.obj_size || n > self->file.obj_size - ofs) {
        return false;
    }
    // Every read seeks first, so callers may mix character map, location and glyph reads without
    // tracking the file position.
    if (fat_lseek(&self->file, ofs) != FR_OK) {
        return false;
    }
    uint32_t done = 0;
    return fat_read(&self->file, buf, n, &done) == FR_OK && done == n;
}

// A most-significant-bit-first reader over a glyph record, refilled from the
// file in small blocks.
struct bit_reader_t {
    lvfontio_ondiskfont_t *font;
    uint32_t next_ofs;  // file offset of the byte after the buffer
    uint8_t buf[32];
    uint8_t len;
    uint8_t pos;
    uint8_t bit;  // bits of buf[pos] already used
    bool failed;
};

// Starts with an empty buffer, so nothing is read yet; a bad offset shows up as `failed` at the
// first bit asked for.
void bits_start(bit_reader_t *r, lvfontio_ondiskfont_t *font, uint32_t ofs) {
    r->font = font;
    r->next_ofs = ofs;
    r->len = r->pos = r->bit = 0;
    r->failed = false;
}

// Takes n bits, at most 32, and returns 0 for n = 0. Failure also returns 0, so callers must check
// `failed` to tell it from a real zero. Position carries over between calls, which lets the pixels
// follow the header with no alignment.
uint32_t bits_read(bit_reader_t *r, uint8_t n) {
    uint32_t v = 0;
    for (uint8_t i = 0; i < n; ++i) {
        if (r->pos == r->len) {
            uint32_t size = r->font->file.obj_size;
            uint32_t left = r->next_ofs < size ? size - r->next_ofs : 0;
            // Near the end of the file the block shrinks to the bytes left, since read_at refuses
            // a partial read.
            uint8_t chunk = left < sizeof(r->buf) ? (uint8_t)left : (uint8_t)sizeof(r->buf);
            if (chunk == 0 || !read_at(r->font, r->next_ofs, r->buf, chunk)) {
                r->failed = true;
                return 0;
            }
            r->next_ofs += chunk;
            r->len = chunk;
            r->pos = 0;
        }
        // With bit at 0 the shift is 7, taking the top bit. Reading 3 bits from 0xB0 (10110000)
        // gives 101, or 5.
        v = (v << 1) | ((r->buf[r->pos] >> (7 - r->bit)) & 1u);
        if (++r->bit == 8) {
            r->bit = 0;
            ++r->pos;
        }
    }
    return v;
}

// Turns a two's complement field of `bits` bits into a signed number. For 4 bits and v = 13, m is
// 8, 13 ^ 8 is 5, and 5 - 8 gives -3. Widths 0 and 32 are returned as they are, since their shift
// counts would be out of range.
int32_t sign_extend(uint32_t v, uint8_t bits) {
    if (bits == 0 || bits >= 32) {
        return (int32_t)v;
    }
    uint32_t m = 1u << (bits - 1);
    return (int32_t)((v ^ m) - m);
}

// The fields in front of a glyph's pixels, in the order they are stored. box_x is counted from the
// glyph's left edge, and box_y is the height of the box's bottom edge above the baseline, negative
// when it descends.
struct glyph_header_t {
    uint32_t advance;
    int32_t box_x;
    int32_t box_y;
    uint32_t box_w;
    uint32_t box_h;
};

// File offset of a glyph's record, from its location entry.
bool glyph_offset(lvfontio_ondiskfont_t *self, uint32_t glyph_id, uint32_t *ofs) {
    // max_cid is the number of location entries, and load has checked that they all lie inside the
    // file, so the products below cannot wrap.
    if (glyph_id >= self->max_cid) {
        return false;
    }
    uint8_t e[4];
    uint32_t rel;
    if (self->header.index_to_loc_format == 1) {
        if (!read_at(self, self->loca_table_offset + glyph_id * 4, e, 4)) {
            return false;
        }
        rel = le32(e);
    } else {
        if (!read_at(self, self->loca_table_offset + glyph_id * 2, e, 2)) {
            return false;
        }
        rel = le16(e);
    }
    // Entries are relative to the start of the glyf chunk, header included. A sum that would wrap
    // is refused rather than read from the wrong place.
    if (rel > UINT32_MAX - self->glyf_table_offset) {
        return false;
    }
    *ofs = self->glyf_table_offset + rel;
    return true;
}

// The reader must stand at the start of the record; afterwards it stands on the first pixel bit,
// where draw_glyph goes on. Checking `failed` once at the end is enough because it stays set.
bool read_glyph_header(lvfontio_ondiskfont_t *self, bit_reader_t *r, glyph_header_t *h) {
    const lvfontio_header_t &hd = self->header;
    h->advance = bits_read(r, hd.glyph_advance_bits);
    h->box_x = sign_extend(bits_read(r, hd.glyph_bbox_xy_bits), hd.glyph_bbox_xy_bits);
    h->box_y = sign_extend(bits_read(r, hd.glyph_bbox_xy_bits), hd.glyph_bbox_xy_bits);
    h->box_w = bits_read(r, hd.glyph_bbox_wh_bits);
    h->box_h = bits_read(r, hd.glyph_bbox_wh_bits);
    return !r->failed;
}

// The glyph id of a code point through the first character map covering it;
// false when there is none.
bool find_glyph_id(lvfontio_ondiskfont_t *self, uint32_t cp, uint32_t *glyph_id) {
    for (uint16_t i = 0; i < self->cmap_range_count; ++i) {
        const lvfontio_cmap_range_t &r = self->cmap_ranges[i];
        // range_end is exclusive. The first range that covers the code point decides: if its table
        // has no entry, later ranges are not tried.
        if (cp < r.range_start || cp >= r.range_end) {
            continue;
        }
        uint32_t delta = cp - r.range_start;
        switch (r.format_type) {
            // One byte per code point, added to the range's first glyph id.
            case 0: {
                if (delta >= r.entries_count) {
                    return false;
                }
                uint8_t b;
                if (!read_at(self, r.data_offset + delta, &b, 1)) {
                    return false;
                }
                *glyph_id = r.glyph_offset + (uint32_t)b;
                return true;
            }
            // Consecutive code points map to consecutive glyph ids, so the file is not read. With
            // range_start 65 and glyph_offset 1, code point 70 is glyph 6.
            case 2:
                *glyph_id = r.glyph_offset + delta;
                return true;
            // A list of 16-bit distances from range_start, where the position in the list gives
            // the glyph id. If the list is 0, 2, 5 and delta is 5, the match at position 2 gives
            // glyph_offset + 2. The list is scanned in blocks of 32 entries to keep the stack use
            // small.
            case 3: {
                uint8_t block[64];
                for (uint32_t k = 0; k < r.entries_count;) {
                    uint32_t n = r.entries_count - k;
                    if (n > sizeof(block) / 2) {
                        n = sizeof(block) / 2;
                    }
                    if (!read_at(self, r.data_offset + k * 2, block, n * 2)) {
                        return false;
                    }
                    for (uint32_t j = 0; j < n; ++j) {
                        if (le16(block + 2 * j) == delta) {
                            *glyph_id = r.glyph_offset + k + j;
                            return true;
                        }
                    }
                    k += n;
                }
                return false;
            }
            default:
                return false;
        }
    }
    return false;
}

load_error read_head(lvfontio_ondiskfont_t *self, uint32_t chunk) {
    uint8_t h[35];
    // The 8 bytes skipped are the chunk's size and tag, so h + 6 is byte 14 of the chunk.
    if (!read_at(self, chunk + 8, h, sizeof(h))) {
        return load_error::file;
    }
    lvfontio_header_t &hd = self->header;
    hd.font_size = le16(h + 6);
    hd.ascent = le16(h + 8);
    hd.default_advance_width = le16(h + 22);
    hd.index_to_loc_format = h[26];
    hd.bits_per_pixel = h[29];
    hd.glyph_bbox_xy_bits = h[30];
    hd.glyph_bbox_wh_bits = h[31];
    hd.glyph_advance_bits = h[32];
    // Values of up to 32 bits; a pixel needs 1 to 4 (the cache bitmap holds
    // 2^bpp bits per value, and 8-bit fonts would need 256).
    if (hd.font_size == 0 || hd.font_size > MAX_FONT_SIZE || hd.bits_per_pixel == 0 || hd.bits_per_pixel > 4 ||
        hd.glyph_bbox_xy_bits > MAX_FIELD_BITS || hd.glyph_bbox_wh_bits > MAX_FIELD_BITS ||
        hd.glyph_advance_bits > MAX_FIELD_BITS) {
        return load_error::file;
    }
    // One advance, two coordinates and two box sizes. Widths of 8, 4 and 4 bits give 8 + 2 * 8 =
    // 24 bits, or 3 bytes. The largest total, 32 + 2 * 64 = 160, still fits the 8-bit field.
    uint32_t bits = hd.glyph_advance_bits + 2u * (hd.glyph_bbox_xy_bits + hd.glyph_bbox_wh_bits);
    hd.glyph_header_bits = (uint8_t)bits;
    hd.glyph_header_bytes = (uint8_t)((bits + 7) / 8);
    return load_error::none;
}

// Goes over the subtable records twice: first to count the formats find_glyph_id understands, so
// that the array can be allocated at its exact size, then to fill it. Both passes must use the
// same format test, or the array and its count would disagree.
load_error read_cmap(lvfontio_ondiskfont_t *self, uint32_t chunk, uint32_t size) {
    uint8_t b[16];
    if (size < 12 || !read_at(self, chunk + 8, b, 4)) {
        return load_error::file;
    }
    uint32_t n = le32(b);
    if (n > MAX_CMAP_SUBTABLES || 12 + 16 * n > size) {
        return load_error::file;
    }
    uint16_t recorded = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!read_at(self, chunk + 12 + 16 * i, b, 16)) {
            return load_error::file;
        }
        uint8_t fmt = b[14];
        if (fmt == 0 || fmt == 2 || fmt == 3) {
            ++recorded;
        }
    }
    // A file may carry more than one cmap chunk; the later one replaces the earlier table, which
    // has to be freed here.
    font_free(self, self->cmap_ranges);
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    if (recorded == 0) {
        return load_error::none;
    }
    self->cmap_ranges = (lvfontio_cmap_range_t *)font_alloc(self, recorded * sizeof(lvfontio_cmap_range_t), false);
    if (self->cmap_ranges == nullptr) {
        return load_error::file;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!read_at(self, chunk + 12 + 16 * i, b, 16)) {
            return load_error::file;
        }
        uint8_t fmt = b[14];
        if (fmt != 0 && fmt != 2 && fmt != 3) {
            continue;
        }
        lvfontio_cmap_range_t &r = self->cmap_ranges[self->cmap_range_count++];
        uint32_t data = le32(b);
        r.data_offset = data > UINT32_MAX - chunk ? UINT32_MAX : chunk + data;
        r.range_start = le32(b + 4);
        uint32_t length = le16(b + 8);
        // Held at the maximum instead of wrapping, which would put the end before the start and
        // make the range empty.
        r.range_end = r.range_start > UINT32_MAX - length ? UINT32_MAX : r.range_start + length;
        r.glyph_offset = le16(b + 10);
        r.entries_count = le16(b + 12);
        r.format_type = fmt;
    }
    return load_error::none;
}

// Tallies the advances of the glyphs to size the cache: how wide a slot is and
// how many slots the whole font would need.
load_error size_cache(lvfontio_ondiskfont_t *self, uint32_t *estimate, uint32_t *slot_width) {
    uint32_t width_a = self->header.default_advance_width, width_b = 0;
    uint32_t count_a = 0, count_b = 0;
    bool third_width = false;
    for (uint32_t id = 1; id < self->max_cid && !third_width; ++id) {
        uint32_t ofs;
        if (!glyph_offset(self, id, &ofs)) {
            return load_error::file;
        }
        bit_reader_t r;
        bits_start(&r, self, ofs);
        // The advance is the first field of a record, so the rest of the header need not be read.
        uint32_t advance = bits_read(&r, self->header.glyph_advance_bits);
        if (r.failed) {
            return load_error::file;
        }
        // Glyphs without an advance say nothing about the slot width and are left out of the
        // count.
        if (advance == 0) {
            continue;
        }
        // A default advance from the header takes the first place in advance; otherwise the first
        // advance found does.
        if (width_a == 0 || advance == width_a) {
            width_a = advance;
            ++count_a;
        } else if (width_b == 0 || advance == width_b) {
            width_b = advance;
            ++count_b;
        } else {
            // A third distinct advance ends the tally, leaving the counts at what has been seen so
            // far.
            third_width = true;
        }
    }
    uint32_t slots;
    uint32_t w;
    if (self->header.default_advance_width != 0) {
        w = self->header.default_advance_width;
        slots = count_a + count_b;
    } else if (width_b != 0) {
        uint32_t larger = width_a > width_b ? width_a : width_b;
        uint32_t n_small = width_a > width_b ? count_b : count_a;
        uint32_t n_large = width_a > width_b ? count_a : count_b;
        w = larger / 2;
        slots = n_small + 2 * n_large;
    } else {
        w = width_a;
        slots = count_a;
    }
    if (w == 0) {
        w = 1;
    }
    if (w > 255) {
        return load_error::file;  // a slot's width is 8-bit
    }
    *slot_width = w;
    *estimate = slots == 0 ? 1 : slots;
    return load_error::none;
}

// On failure this returns with whatever it has stored in self so far; the constructor then calls
// deinit to free it. Anything not yet stored in self must be freed here.
load_error load(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs) {
    const char *rest = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path(path, &rest);
    if (vfs == nullptr) {
        return load_error::path;
    }
    size_t path_len = strlen(path);
    self->file_path = (char *)font_alloc(self, path_len + 1, false);
    if (self->file_path == nullptr) {
        return load_error::memory;
    }
    memcpy(self->file_path, path, path_len + 1);
    if (fat_open(&vfs->fatfs, &self->file, rest, FA_READ) != FR_OK) {
        return load_error::open;
    }
    self->file_is_open = true;
    self->volume = VR_OBJ_FROM_PTR(vfs);

    bool have_head = false, have_cmap = false, have_loca = false, have_glyf = false;
    uint32_t file_size = self->file.obj_size;
    uint32_t pos = 0;
    for (;;) {
        uint8_t ch[8];
        if (!read_at(self, pos, ch, 8)) {
            break;
        }
        uint32_t size = le32(ch);
        // The smallest size accepted is 8, so pos moves forward on each turn and the walk ends.
        if (size < 8) {
            break;  // 0 ends the chunks; anything below a chunk header cannot be one
        }
        // Cannot underflow: the read of 8 bytes at pos succeeded, so pos lies inside the file.
        bool fits = size <= file_size - pos;
        if (memcmp(ch + 4, "head", 4) == 0) {
            if (!fits || read_head(self, pos) != load_error::none) {
                return load_error::file;
            }
            have_head = true;
        } else if (memcmp(ch + 4, "cmap", 4) == 0) {
            if (!fits) {
                return load_error::file;
            }
            load_error e = read_cmap(self, pos, size);
            if (e != load_error::none) {
                return e;
            }
            have_cmap = true;
        } else if (memcmp(ch + 4, "loca", 4) == 0) {
            uint8_t b[4];
            // At least 12 bytes are needed for the header and the entry count; this also keeps
            // file_size - loca_table_offset below from going under zero.
            if (!fits || size < 12 || !read_at(self, pos + 8, b, 4)) {
                return load_error::file;
            }
            self->max_cid = le32(b);
            self->loca_table_offset = pos + 12;
            have_loca = true;
        } else if (memcmp(ch + 4, "glyf", 4) == 0) {
            if (!fits) {
                return load_error::file;
            }
            self->glyf_table_offset = pos;
            have_glyf = true;
        }
        // A known chunk that overruns the file has already been refused, so this is an unknown
        // one. The walk ends, and the check below decides whether enough was found.
        if (size > file_size - pos) {
            break;
        }
        pos += size;
    }
    if (!have_head || !have_cmap || !have_loca || !have_glyf) {
        return load_error::file;
    }
    // Every location entry must lie inside the file: the cache sizing below
    // visits them all.
    uint32_t entry = self->header.index_to_loc_format == 1 ? 4 : 2;
    if (self->max_cid > (file_size - self->loca_table_offset) / entry) {
        return load_error::file;
    }

    uint32_t estimate, slot_width;
    load_error e = size_cache(self, &estimate, &slot_width);
    if (e != load_error::none) {
        return e;
    }
    uint32_t slots = estimate < max_glyphs ? estimate : max_glyphs;
    // Fewer slots are kept when the bitmap would be too wide: 3000 slots of 16 pixels need 48000,
    // so 2047 remain. As a slot is at most 255 wide, at least 128 are left by this cut. The result
    // also fits the int16_t that cache_glyph returns.
    if (slots * slot_width > MAX_BITMAP_WIDTH) {
        slots = MAX_BITMAP_WIDTH / slot_width;
    }
    self->half_width_px = (uint8_t)slot_width;
    self->max_glyphs = (uint16_t)slots;

    self->codepoints = (uint32_t *)font_alloc(self, slots * sizeof(uint32_t), false);
    self->reference_counts = (uint16_t *)font_alloc(self, slots * sizeof(uint16_t), false);
    if (self->codepoints == nullptr || self->reference_counts == nullptr) {
        return load_error::memory;
    }
    for (uint32_t i = 0; i < slots; ++i) {
        // A marker is needed because 0 could be a real code point.
        self->codepoints[i] = LVFONTIO_SLOT_UNUSED;
        self->reference_counts[i] = 0;
    }

    uint32_t bits_per_value = 1u << self->header.bits_per_pixel;
    uint32_t width = slots * slot_width;
    // Rows are rounded up to whole 32-bit words. 101 slots of 8 pixels at 4 bits per value need
    // 3232 bits, which is 101 words.
    size_t stride = (width * bits_per_value + 31) / 32;
    size_t bytes = stride * self->header.font_size * sizeof(uint32_t);
    uint32_t *data = (uint32_t *)font_alloc(self, bytes, false);
    displayio_bitmap_t *bitmap = (displayio_bitmap_t *)font_alloc(self, sizeof(displayio_bitmap_t), true);
    if (data == nullptr || bitmap == nullptr) {
        // Neither block is stored in self yet, so deinit could not find them.
        font_free(self, data);
        font_free(self, bitmap);
        return load_error::memory;
    }
    memset(data, 0, bytes);
    memset(bitmap, 0, sizeof(*bitmap));
    bitmap->base.type = &displayio_bitmap_type;
    // Read-only to everyone else: the cache owns the pixels (and frees them).
    common_hal_displayio_bitmap_construct_from_buffer(bitmap, width, self->header.font_size, bits_per_value, data, true);
    self->bitmap = bitmap;
    return load_error::none;
}

// Draws a glyph's pixels into its slot(s), clipped to those slots so that a
// glyph box reaching outside its cell cannot spoil a neighbour.
bool draw_glyph(lvfontio_ondiskfont_t *self, uint32_t slot, uint32_t n_slots, bit_reader_t *r,
                const glyph_header_t *h) {
    displayio_bitmap_t *bitmap = self->bitmap;
    if (bitmap == nullptr || common_hal_displayio_bitmap_deinited(bitmap)) {
        return false;
    }
    int32_t x0 = (int32_t)(slot * self->half_width_px);
    int32_t x_end = x0 + (int32_t)(n_slots * self->half_width_px);
    int32_t height = self->header.font_size;
    // Opened for the cache's own writes; there is no return before the flag is set again below.
    bitmap->read_only = false;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = x0; x < x_end; ++x) {
            // The slot may still show an evicted glyph, and the new box need not cover the whole
            // cell.
            displayio_bitmap_write_pixel(bitmap, (int16_t)x, (int16_t)y, 0);
        }
    }
    // A hostile box reaches far outside 32 bits: place it in 64-bit terms.
    int64_t top = (int64_t)self->header.ascent - h->box_y - (int64_t)h->box_h;
    for (uint32_t row = 0; row < h->box_h && !r->failed; ++row) {
        int64_t y = top + row;
        for (uint32_t col = 0; col < h->box_w; ++col) {
            // Read even when the pixel is clipped: pixels are packed one after another, so
            // skipping one would shift all that follow.
            uint32_t v = bits_read(r, self->header.bits_per_pixel);
            if (r->failed) {
                break;
            }
            int64_t x = (int64_t)x0 + h->box_x + col;
            if (x >= x0 && x < x_end && y >= 0 && y < height) {
                displayio_bitmap_write_pixel(bitmap, (int16_t)x, (int16_t)y, v);
            }
        }
    }
    bitmap->read_only = true;
    return !r->failed;
}

// Tells whether a single-width glyph may take slot s, evicting an unreferenced glyph if needed.
// The two halves of a double-width glyph have separate counts, so a count of 0 here does not prove
// that the neighbour is no longer shown.
bool slot_free_for_single(const lvfontio_ondiskfont_t *self, uint32_t s) {
    uint32_t M = self->max_glyphs;
    if (self->reference_counts[s] != 0) {
        return false;
    }
    uint32_t cp = self->codepoints[s];
    if (cp == LVFONTIO_SLOT_UNUSED) {
        return true;
    }
    // Not the other half of a double-width glyph that is still shown.
    if (s > 0 && self->codepoints[s - 1] == cp && self->reference_counts[s - 1] != 0) {
        return false;
    }
    if (s + 1 < M && self->codepoints[s + 1] == cp && self->reference_counts[s + 1] != 0) {
        return false;
    }
    return true;
}

// A reused slot that was half of a double-width glyph leaves the other half
// meaningless: forget it, so a later lookup cannot find half a glyph.
void forget_partner(lvfontio_ondiskfont_t *self, uint32_t s) {
    uint32_t cp = self->codepoints[s];
    if (cp == LVFONTIO_SLOT_UNUSED) {
        return;
    }
    if (s > 0 && self->codepoints[s - 1] == cp) {
        self->codepoints[s - 1] = LVFONTIO_SLOT_UNUSED;
    }
    if (s + 1 < self->max_glyphs && self->codepoints[s + 1] == cp) {
        self->codepoints[s + 1] = LVFONTIO_SLOT_UNUSED;
    }
}

void count_up(uint16_t *count) {
    // Stops at 65535, since wrapping to 0 would make a slot in use look free.
    if (*count != UINT16_MAX) {
        ++*count;
    }
}

}  // namespace

void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs,
                                              bool use_gc_allocator) {
    // Every field that deinit looks at is set before load, which can fail at any step; deinit
    // would otherwise free or close garbage.
    self->bitmap = nullptr;
    self->file_path = nullptr;
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->max_glyphs = 0;
    self->use_gc_allocator = use_gc_allocator;
    self->half_width_px = 1;
    memset(&self->file, 0, sizeof(self->file));
    self->file_is_open = false;
    self->volume = vr_const_none;
    memset(&self->header, 0, sizeof(self->header));
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    self->loca_table_offset = 0;
    self->glyf_table_offset = 0;
    self->max_cid = 0;
    // At least one slot is asked for, so a loaded font never has max_glyphs at 0, which
    // cache_glyph divides by.
    load_error e = load(self, path, max_glyphs == 0 ? 1 : max_glyphs);
    if (e == load_error::none) {
        return;
    }
    common_hal_lvfontio_ondiskfont_deinit(self);
    // With the port allocator nothing is raised; the caller learns of the failure from deinited,
    // as the file is closed.
    if (!use_gc_allocator) {
        return;
    }
    switch (e) {
        case load_error::path:
            vr_raise_ValueError(VR_ERROR_TEXT("File is not on a mounted drive"));
        case load_error::open:
            vr_raise_ValueError_varg(VR_ERROR_TEXT("Cannot open %q"), VR_QSTR_file);
        case load_error::memory:
            vr_raise_MemoryError();
        default:
            vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_file);
    }
}

// Also cleans up after a failed load, so each part may be absent. Pointers are nulled as they are
// freed, which makes a second call do nothing.
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) {
    if (self->bitmap != nullptr) {
        // The bitmap borrows the pixel block; free it here (not through the
        // bitmap, which never frees borrowed storage).
        font_free(self, self->bitmap->data);
        self->bitmap->data = nullptr;
        font_free(self, self->bitmap);
        self->bitmap = nullptr;
    }
    font_free(self, self->codepoints);
    self->codepoints = nullptr;
    font_free(self, self->reference_counts);
    self->reference_counts = nullptr;
    font_free(self, self->cmap_ranges);
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    font_free(self, self->file_path);
    self->file_path = nullptr;
    // With no slots left, cache_glyph returns -1 and release and retain ignore their slot.
    self->max_glyphs = 0;
    if (self->file_is_open) {
        (void)fat_close(&self->file);
        self->file_is_open = false;
    }
    self->volume = vr_const_none;
}

bool common_hal_lvfontio_ondiskfont_deinited(const lvfontio_ondiskfont_t *self) { return !self->file_is_open; }

vr_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self) {
    return self->bitmap == nullptr ? vr_const_none : VR_OBJ_FROM_PTR(self->bitmap);
}

void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height) {
    *width = self->header.default_advance_width;
    *height = self->header.font_size;
}

// Returns the glyph's slot, the left one for a double-width glyph, with its count raised; the
// caller gives it back through release_glyph. Returns -1 when the font has no such glyph, its
// record cannot be read or no slot is available.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width) {
    *is_full_width = false;
    uint32_t M = self->max_glyphs;
    if (!self->file_is_open || M == 0 || codepoint == LVFONTIO_SLOT_UNUSED) {
        return -1;
    }
    uint32_t home = codepoint % M;
    // The search starts at the code point's home slot but goes through all of them, because a
    // glyph may lie anywhere: double-width ones are placed from slot 0 up. With 100 slots, code
    // point 20013 starts at 13 and wraps from 99 to 0.
    for (uint32_t k = 0; k < M; ++k) {
        uint32_t s = (home + k) % M;
        if (self->codepoints[s] != codepoint) {
            continue;
        }
        // The search may meet the right half first, for instance when the home slot is that half;
        // step back to the left one.
        if (s > 0 && self->codepoints[s - 1] == codepoint) {
            --s;
        }
        // A glyph whose count had dropped to 0 is taken up again here without reading the file.
        count_up(&self->reference_counts[s]);
        if (s + 1 < M && self->codepoints[s + 1] == codepoint) {
            count_up(&self->reference_counts[s + 1]);
            *is_full_width = true;
        }
        return (int16_t)s;
    }

    uint32_t glyph_id, ofs;
    if (!find_glyph_id(self, codepoint, &glyph_id) || !glyph_offset(self, glyph_id, &ofs)) {
        return -1;
    }
    bit_reader_t r;
    bits_start(&r, self, ofs);
    glyph_header_t h;
    if (!read_glyph_header(self, &r, &h)) {
        return -1;
    }
    bool full = h.advance > self->half_width_px;
    int32_t slot = -1;
    // A double-width glyph takes two neighbouring slots that hold nothing; it does not evict
    // cached glyphs.
    if (full) {
        for (uint32_t i = 0; i + 1 < M; ++i) {
            if (self->codepoints[i] == LVFONTIO_SLOT_UNUSED && self->codepoints[i + 1] == LVFONTIO_SLOT_UNUSED &&
                self->reference_counts[i] == 0 && self->reference_counts[i + 1] == 0) {
                slot = (int32_t)i;
                break;
            }
        }
    } else {
        // Slots that hold nothing are used first, so that released glyphs stay cached as long as
        // possible. The second pass evicts one that is no longer shown.
        for (uint32_t k = 0; k < M && slot < 0; ++k) {
            uint32_t s = (home + k) % M;
            if (self->codepoints[s] == LVFONTIO_SLOT_UNUSED && self->reference_counts[s] == 0) {
                slot = (int32_t)s;
            }
        }
        for (uint32_t k = 0; k < M && slot < 0; ++k) {
            uint32_t s = (home + k) % M;
            if (slot_free_for_single(self, s)) {
                slot = (int32_t)s;
            }
        }
    }
    if (slot < 0) {
        return -1;
    }
    uint32_t n = full ? 2 : 1;
    for (uint32_t i = 0; i < n; ++i) {
        // Must run while the slots still carry their old code point, which is how the other half
        // is recognised.
        forget_partner(self, (uint32_t)slot + i);
    }
    if (!draw_glyph(self, (uint32_t)slot, n, &r, &h)) {
        // The slot's pixels are now unknown: it holds nothing.
        for (uint32_t i = 0; i < n; ++i) {
            self->codepoints[slot + i] = LVFONTIO_SLOT_UNUSED;
        }
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Recorded after drawing has succeeded, so a lookup cannot find a slot with half-drawn
        // pixels. Both halves get the code point and a count of their own.
        self->codepoints[slot + i] = codepoint;
        self->reference_counts[slot + i] = 1;
    }
    *is_full_width = full;
    return (int16_t)slot;
}

// Lowers the count of this one slot; the second half of a double-width glyph is counted
// separately. The code point and pixels stay, so the glyph can be found again until its slot is
// reused.
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    if (slot < self->max_glyphs && self->reference_counts != nullptr && self->reference_counts[slot] > 0) {
        --self->reference_counts[slot];
    }
}

// Adds a reference to a slot already handed out, without looking up the code point again.
void lvfontio_ondiskfont_retain_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    if (slot < self->max_glyphs && self->reference_counts != nullptr) {
        count_up(&self->reference_counts[slot]);
    }
}
