// lvfontio.OnDiskFont: a font read from a file in the LVGL binary font format.
// Glyphs are rendered on demand into a cache bitmap with one cell (slot) per
// glyph; double-width glyphs take two adjacent slots. Slots are counted by the
// terminal cells showing them and reused only when their count is 0.
#pragma once

#include "extmod/fatfs/fat.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct lvfontio_header_t {
    uint16_t font_size;
    uint16_t ascent;
    uint16_t default_advance_width;
    uint8_t index_to_loc_format;
    uint8_t bits_per_pixel;
    uint8_t glyph_bbox_xy_bits;
    uint8_t glyph_bbox_wh_bits;
    uint8_t glyph_advance_bits;
    uint8_t glyph_header_bits;
    uint8_t glyph_header_bytes;
};

struct lvfontio_cmap_range_t {
    uint32_t range_start;
    uint32_t range_end;  // exclusive
    uint16_t glyph_offset;
    uint8_t format_type;
    uint16_t entries_count;
    uint32_t data_offset;  // absolute file offset
};

struct lvfontio_ondiskfont_t {
    vr_obj_base_t base;
    displayio_bitmap_t *bitmap;
    char *file_path;
    uint32_t *codepoints;  // per slot; LVFONTIO_SLOT_UNUSED when never used
    uint16_t *reference_counts;
    uint16_t max_glyphs;
    bool use_gc_allocator;
    uint8_t half_width_px;
    fat_file_t file;
    bool file_is_open;
    vr_obj_t volume;  // the VfsFat object holding the file (kept alive with the font)
    lvfontio_header_t header;
    lvfontio_cmap_range_t *cmap_ranges;
    uint16_t cmap_range_count;
    uint32_t loca_table_offset;
    uint32_t glyf_table_offset;
    uint32_t max_cid;
};

extern const vr_obj_type_t lvfontio_ondiskfont_type;

constexpr uint32_t LVFONTIO_SLOT_UNUSED = 0xFFFFFFFF;

// With use_gc_allocator the font's memory comes from the heap and failures
// raise (ValueError for the file, MemoryError for memory); without it the
// memory comes from the port allocator, failures are silent and leave the font
// deinitialised.
void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs,
                                              bool use_gc_allocator);
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self);
bool common_hal_lvfontio_ondiskfont_deinited(const lvfontio_ondiskfont_t *self);
vr_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self);
void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height);
// The slot holding the code point's glyph (its first slot when double width),
// loading it on a miss; -1 when there is no glyph or no room. The slot's count
// (both slots' counts) goes up by one.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width);
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);
// Counts one more cell showing the slot (a cell that already held it when the
// terminal took over the grid), so that its later release balances.
void lvfontio_ondiskfont_retain_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);
