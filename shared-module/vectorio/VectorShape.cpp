/*
 * Places a circle, rectangle, polygon or other shape on the display and tracks what must be
 * repainted. screen_area maps the shape's box to display coordinates; set_dirty keeps that box in
 * current_area and gathers the boxes left behind in ephemeral_dirty_area. get_refresh_areas hands
 * out those rectangles, fill_area paints bands of them, and finish_refresh has to come last
 * because it clears the dirty state. Filling goes by row runs where the shape offers them and
 * pixel by pixel otherwise, and both routes must agree with screen_area on where a mirrored shape
 * pixel lands.
 */
#include "shared-module/vectorio/VectorShape.h"

#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"

namespace {

vectorio_vector_shape_t *as_shape(vr_obj_t self) { return VR_OBJ_CAST(vectorio_vector_shape_t, self); }

const displayio_buffer_transform_t *transform_of(const vectorio_vector_shape_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

// Screen rectangles are int16: a shape placed far off the panel is clamped to
// the edge of that range instead of wrapping round onto it.
int16_t clamp16(int32_t v) { return (int16_t)(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// The shape's bounding box in display coordinates. Only the position goes
// through the group scale; the shape keeps its size in pixels.
void screen_area(const vectorio_vector_shape_t *self, displayio_area_t *out) {
    const displayio_buffer_transform_t *t = transform_of(self);
    displayio_area_t box;
    // The box is asked for anew on each call, so a changed radius or outline shows up here without
    // any cached size.
    self->ishape.get_area(self->ishape.shape, &box);
    int32_t x1 = box.x1, x2 = box.x2, y1 = box.y1, y2 = box.y2;
    int32_t offset_x, offset_y;
    // An axis running backwards mirrors the box about the origin's pixel:
    // shape pixel p lands on offset - 1 - p.
    if (!t->transpose_xy) {
        offset_x = t->x + t->dx * self->x;
        offset_y = t->y + t->dy * self->y;
        // With dx = -1, an offset of 100 and a box from 0 to 10, the ends become 1 and -9 and the
        // offset 99. After the swap below the box is 90 to 100, so shape pixel 0 sits on column
        // 99. A step of zero counts as backwards, here and in the other mappings.
        if (t->dx <= 0) {
            x1 = 1 - x1;
            x2 = 1 - x2;
            offset_x -= 1;
        }
        if (t->dy <= 0) {
            y1 = 1 - y1;
            y2 = 1 - y2;
            offset_y -= 1;
        }
    } else {
        // Transposed, the shape's y runs along screen x, so dx pairs with self->y and mirrors the
        // y ends. The ends trade axes only after the mirroring.
        offset_x = t->x + t->dx * self->y;
        offset_y = t->y + t->dy * self->x;
        if (t->dx <= 0) {
            y1 = 1 - y1;
            y2 = 1 - y2;
            offset_x -= 1;
        }
        if (t->dy <= 0) {
            x1 = 1 - x1;
            x2 = 1 - x2;
            offset_y -= 1;
        }
        int32_t s = x1;
        x1 = y1;
        y1 = s;
        s = x2;
        x2 = y2;
        y2 = s;
    }
    // Mirroring leaves the ends in descending order; a half-open box needs the smaller one first.
    if (x1 > x2) {
        int32_t s = x1;
        x1 = x2;
        x2 = s;
    }
    if (y1 > y2) {
        int32_t s = y1;
        y1 = y2;
        y2 = s;
    }
    out->x1 = clamp16(x1 + offset_x);
    out->x2 = clamp16(x2 + offset_x);
    out->y1 = clamp16(y1 + offset_y);
    out->y2 = clamp16(y2 + offset_y);
}

// The inverse of screen_area for one pixel. With dx = -1 and an offset of 100, column 99 gives 99
// - 100 = -1 and then -(-1) - 1 = 0, the shape's first column. A change to the mirroring has to be
// made in screen_area, here and in fill_row_by_runs alike.
void screen_to_shape(const vectorio_vector_shape_t *self, const displayio_buffer_transform_t *t, int32_t sx,
                     int32_t sy, int32_t *px, int32_t *py) {
    int32_t x, y;
    if (!t->transpose_xy) {
        x = sx - t->x - self->x * t->dx;
        y = sy - t->y - self->y * t->dy;
        if (t->dx <= 0) {
            x = -x - 1;
        }
        if (t->dy <= 0) {
            y = -y - 1;
        }
    } else {
        // Screen y feeds shape x here, so the mirror test for x looks at dy, not dx.
        x = sy - t->y - self->x * t->dy;
        y = sx - t->x - self->y * t->dx;
        if (t->dy <= 0) {
            x = -x - 1;
        }
        if (t->dx <= 0) {
            y = -y - 1;
        }
    }
    *px = x;
    *py = y;
}

// The row runs of the shapes whose pixel test this module knows.
vectorio_row_spans_t row_spans_for(uint32_t (*get_pixel)(vr_obj_t, int32_t, int32_t)) {
    // The address of the pixel test tells the kind of shape. A get_pixel that is not listed gets
    // null, which sends fill_area down the pixel-by-pixel route.
    if (get_pixel == common_hal_vectorio_circle_get_pixel) {
        return vectorio_circle_row_spans;
    }
    if (get_pixel == common_hal_vectorio_rectangle_get_pixel) {
        return vectorio_rectangle_row_spans;
    }
    if (get_pixel == common_hal_vectorio_polygon_get_pixel) {
        return vectorio_polygon_row_spans;
    }
    return nullptr;
}

// Only a Palette can answer yes here; with any other shader, the shape is repainted only when
// set_dirty has run.
bool shader_needs_refresh(vr_obj_t shader) {
    return vr_obj_is_type(shader, &displayio_palette_type) &&
           displayio_palette_needs_refresh(VR_OBJ_CAST(displayio_palette_t, shader));
}

}  // namespace

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
                                                vr_obj_t pixel_shader, int16_t x, int16_t y) {
    self->ishape = ishape;
    self->row_spans = row_spans_for(ishape.get_pixel);
    self->pixel_shader = pixel_shader;
    self->x = x;
    self->y = y;
    self->absolute_transform = &null_transform;
    self->ephemeral_dirty_area = {0, 0, 0, 0, nullptr};
    self->current_area = {0, 0, 0, 0, nullptr};
    // Starts dirty so that the first refresh paints the shape although nothing has moved.
    self->current_area_dirty = true;
    self->hidden = false;
    self->in_group = false;
    // Has to follow the assignments above: it reads the shape, the position and the transform.
    screen_area(self, &self->current_area);
}

// x and y are display coordinates, taken back through the group transform. The exact pixel test
// decides, not the bounding box, and the hidden flag plays no part.
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y) {
    int32_t px, py;
    screen_to_shape(self, transform_of(self), x, y, &px, &py);
    return self->ishape.get_pixel(self->ishape.shape, px, py) != 0;
}

int16_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self) { return self->x; }

void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, int16_t x) {
    // Setting the same position again causes no repaint.
    if (self->x == x) {
        return;
    }
    self->x = x;
    common_hal_vectorio_vector_shape_set_dirty(VR_OBJ_FROM_PTR(self));
}

int16_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self) { return self->y; }

void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->y = y;
    common_hal_vectorio_vector_shape_set_dirty(VR_OBJ_FROM_PTR(self));
}

// Both coordinates change before the single set_dirty. Going from (0, 0) to (50, 50) through the
// two separate setters would also record the box at (50, 0), where the shape was never drawn.
void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, int16_t x, int16_t y) {
    bool changed = false;
    if (self->x != x) {
        self->x = x;
        changed = true;
    }
    if (self->y != y) {
        self->y = y;
        changed = true;
    }
    if (changed) {
        common_hal_vectorio_vector_shape_set_dirty(VR_OBJ_FROM_PTR(self));
    }
}

bool common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self) { return self->hidden; }

void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    self->hidden = hidden;
    // The box does not move, so this only flags current_area for repainting. While hidden,
    // fill_area leaves the mask bits clear, so whatever lies below can fill the place.
    common_hal_vectorio_vector_shape_set_dirty(VR_OBJ_FROM_PTR(self));
}

vr_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self) {
    return self->pixel_shader;
}

void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, vr_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    common_hal_vectorio_vector_shape_set_dirty(VR_OBJ_FROM_PTR(self));
}

// Called for any change to position, transform, shader or geometry. It compares the box as it is
// now with the one remembered, so it must run after the change is stored.
void common_hal_vectorio_vector_shape_set_dirty(vr_obj_t self_in) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    displayio_area_t now;
    screen_area(self, &now);
    if (!displayio_area_equal(&now, &self->current_area)) {
        // The old box has to be saved before the copy overwrites it, or its pixels would stay on
        // the display. Two moves A to B to C before a refresh leave A and B joined in
        // ephemeral_dirty_area and C in current_area.
        displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&now, &self->current_area);
    }
    // Set even when the box is unchanged: a new colour, or a polygon point moved inside the same
    // bounds, still needs a repaint.
    self->current_area_dirty = true;
}

// Pairs this object with set_dirty, in the form that a shape's set_on_dirty takes, so that a
// change of radius or points reaches the shape's screen box.
vectorio_event_t vectorio_vector_shape_dirty_event(vectorio_vector_shape_t *self) {
    return {VR_OBJ_FROM_PTR(self), common_hal_vectorio_vector_shape_set_dirty};
}

namespace {

// One band's worth of a fill: where the pixels go and how they are coloured.
struct shape_fill_t {
    vectorio_vector_shape_t *self;
    const _displayio_colorspace_t *colorspace;
    const displayio_area_t *area;
    // One bit per band pixel, 32 to a word; a set bit means the pixel is already drawn and must
    // not be touched.
    uint32_t *mask;
    uint32_t *buffer;
    bool is_palette;
    bool is_converter;
    // Without dithering the colour depends on the index alone: it is asked
    // for once, at the first pixel drawn, and reused.
    bool constant_colour;
    // Becomes true only when constant_colour holds, so dithered colours are worked out for each
    // pixel.
    bool have_colour;
    // The test answer, index plus one, that the stored colour belongs to.
    uint32_t colour_value;
    displayio_output_pixel_t colour;
    // Starts as whether the shape's box spans the whole band, and can only go from true to false
    // while filling.
    bool full_coverage;
};

// found must not be 0: the pixel tests return the index plus one, and the subtraction below takes
// that one off again.
displayio_output_pixel_t colour_of(shape_fill_t *f, uint32_t found, int32_t px, int32_t py) {
    if (f->have_colour && found == f->colour_value) {
        return f->colour;
    }
    // Dither noise is seeded from shape-local coordinates, so a moving shape
    // keeps its pattern.
    displayio_input_pixel_t input = {found - 1, (uint16_t)px, (uint16_t)py, 0, (uint16_t)px, (uint16_t)py};
    displayio_output_pixel_t output = {0, true};
    if (f->is_palette) {
        displayio_palette_get_color(VR_OBJ_CAST(displayio_palette_t, f->self->pixel_shader), f->colorspace, &input,
                                    &output);
    } else if (f->is_converter) {
        displayio_colorconverter_convert(VR_OBJ_CAST(displayio_colorconverter_t, f->self->pixel_shader),
                                         f->colorspace, &input, &output);
    } else {
        // With neither a Palette nor a ColorConverter, the colour index itself is the pixel value.
        output.pixel = input.pixel;
    }
    if (f->constant_colour) {
        f->have_colour = true;
        f->colour_value = found;
        f->colour = output;
    }
    return output;
}

// Pixel pixel_index (of the band) lies inside the shape with test answer `found`.
inline void plot(shape_fill_t *f, int32_t pixel_index, uint32_t found, int32_t px, int32_t py) {
    uint32_t *word = &f->mask[pixel_index / 32];
    const uint32_t bit = 1u << (pixel_index % 32);
    if (*word & bit) {
        return;
    }
    const displayio_output_pixel_t out = colour_of(f, found, px, py);
    // A transparent pixel leaves its mask bit clear, so a lower layer may still draw there, and
    // the band no longer counts as covered.
    if (!out.opaque) {
        f->full_coverage = false;
        return;
    }
    *word |= bit;
    // At 16 bits each pixel is one array element and can be stored directly; other depths leave
    // the packing to the tile grid's helper.
    if (f->colorspace->depth == 16) {
        ((uint16_t *)f->buffer)[pixel_index] = (uint16_t)out.pixel;
    } else {
        displayio_tilegrid_store_pixel(f->colorspace, f->area, f->buffer, pixel_index, out.pixel);
    }
}

// Pixels [from, to) of a band row that the shape does not cover: only a
// pixel no higher layer drew spoils full coverage.
void gap(shape_fill_t *f, int32_t row, int32_t from, int32_t to) {
    // row already has the band's left edge subtracted, so row plus a screen column is the pixel's
    // index in the mask. Once coverage is lost the loop ends, since nothing further can change the
    // result.
    for (int32_t i = row + from; f->full_coverage && i < row + to; ++i) {
        if (!(f->mask[i / 32] & (1u << (i % 32)))) {
            f->full_coverage = false;
        }
    }
}

void fill_row_by_pixels(shape_fill_t *f, const displayio_buffer_transform_t *t, int32_t sy, int32_t x1,
                        int32_t x2) {
    vectorio_vector_shape_t *self = f->self;
    const int32_t row = (sy - f->area->y1) * displayio_area_width(f->area);
    for (int32_t sx = x1; sx < x2; ++sx) {
        const int32_t pixel_index = row + (sx - f->area->x1);
        // Tested before the coordinate mapping and the shape test, so pixels that are already
        // drawn cost neither; they count as covered.
        if (f->mask[pixel_index / 32] & (1u << (pixel_index % 32))) {
            continue;
        }
        int32_t px, py;
        screen_to_shape(self, t, sx, sy, &px, &py);
        const uint32_t found = self->ishape.get_pixel(self->ishape.shape, px, py);
        if (found == 0) {
            f->full_coverage = false;
            continue;
        }
        plot(f, pixel_index, found, px, py);
    }
}

// A band row of an untransposed shape: screen row sy is one shape row, and
// the shape's runs on it map to runs of screen columns (in reverse order
// when the axis runs backwards).
void fill_row_by_runs(shape_fill_t *f, const displayio_buffer_transform_t *t, int32_t sy, int32_t x1, int32_t x2) {
    vectorio_vector_shape_t *self = f->self;
    // The same y mapping as in screen_to_shape, done once for the row because no transpose is
    // involved.
    int32_t py = sy - t->y - self->y * t->dy;
    if (t->dy <= 0) {
        py = -py - 1;
    }
    constexpr size_t max_runs = 16;
    int32_t runs[2 * max_runs];
    uint32_t found;
    size_t n = self->row_spans(self->ishape.shape, py, runs, max_runs, &found);
    // Nothing has been drawn on this row yet, so it can be handed over whole. A polygon row
    // crossed by more than 32 edges ends up here, as does one with more than 16 runs.
    if (n == VECTORIO_SPANS_TOO_MANY) {
        fill_row_by_pixels(f, t, sy, x1, x2);
        return;
    }
    // Shape x = sx - base, or -(sx - base) - 1 along a backward axis.
    const int32_t base = t->x + self->x * t->dx;
    const bool backward = t->dx <= 0;
    // Negative on its own when the band starts right of column 0: with a left edge of 100 the
    // first row gives -100, and adding column 100 gives index 0.
    const int32_t row = (sy - f->area->y1) * displayio_area_width(f->area) - f->area->x1;
    int32_t at = x1;
    for (size_t k = 0; k < n; ++k) {
        // Runs come sorted by shape x, so a backward axis is walked from the last one. The sweep
        // below relies on screen columns that only increase.
        const size_t r = backward ? n - 1 - k : k;
        // Along a backward axis the ends trade places: with base 100, the run from 0 to 10 covers
        // columns 90 to 100, end excluded. The sums are 64-bit so that a far-off base cannot wrap.
        int64_t a = backward ? (int64_t)base - runs[2 * r + 1] : (int64_t)base + runs[2 * r];
        int64_t b = backward ? (int64_t)base - runs[2 * r] : (int64_t)base + runs[2 * r + 1];
        // The run lies wholly left of the part still to be filled.
        if (b <= at) {
            continue;
        }
        // Later runs lie further right still, so none of them can reach this row's part.
        if (a >= x2) {
            break;
        }
        const int32_t from = a > at ? (int32_t)a : at;
        const int32_t to = b < x2 ? (int32_t)b : x2;
        // The columns between the previous run and this one are outside the shape.
        gap(f, row, at, from);
        int32_t sx = from;
        // Until the colour is known (and for dithered colours) pixel by pixel;
        // then a run is only mask tests and stores.
        for (; sx < to && !(f->have_colour && found == f->colour_value); ++sx) {
            // Undoes the column mapping, because a dithered colour needs the shape's own x.
            const int32_t u = sx - base;
            plot(f, row + sx, found, backward ? -u - 1 : u, py);
        }
        // The loop above stopped early, so the colour is known and the same for the rest of the
        // run. An opaque colour at 16 bits needs no further calls.
        if (sx < to && f->colour.opaque && f->colorspace->depth == 16) {
            const uint16_t pixel = (uint16_t)f->colour.pixel;
            for (uint32_t i = (uint32_t)(row + sx); i < (uint32_t)(row + to); ++i) {
                const uint32_t bit = 1u << (i % 32);
                if (!(f->mask[i / 32] & bit)) {
                    f->mask[i / 32] |= bit;
                    ((uint16_t *)f->buffer)[i] = pixel;
                }
            }
        } else {
            // Reached with a transparent colour or another depth: plot then clears full coverage
            // or packs the pixel, using the stored colour.
            for (; sx < to; ++sx) {
                const int32_t u = sx - base;
                plot(f, row + sx, found, backward ? -u - 1 : u, py);
            }
        }
        at = to;
    }
    // Covers the columns right of the last run, or the whole row part when the shape has no run on
    // it.
    gap(f, row, at, x2);
}

}  // namespace

// Draws the part of the band that the shape covers and returns true only if every pixel of the
// band is then drawn, by this shape or by a layer above it.
bool vectorio_vector_shape_fill_area(vr_obj_t self_in, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    displayio_area_t overlap;
    // The overlap is taken with the remembered current_area, so geometry changed without set_dirty
    // would be clipped to the old box.
    if (self->hidden || !displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    const displayio_buffer_transform_t *t = transform_of(self);
    shape_fill_t f;
    f.self = self;
    f.colorspace = colorspace;
    f.area = area;
    f.mask = mask;
    f.buffer = buffer;
    f.is_palette = vr_obj_is_type(self->pixel_shader, &displayio_palette_type);
    f.is_converter = vr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type);
    f.constant_colour = f.is_palette   ? !VR_OBJ_CAST(displayio_palette_t, self->pixel_shader)->dither
                        : f.is_converter ? !VR_OBJ_CAST(displayio_colorconverter_t, self->pixel_shader)->dither
                                         : true;
    f.have_colour = false;
    f.colour_value = 0;
    f.colour = {0, true};
    f.full_coverage = displayio_area_equal(area, &overlap);
    // Runs need screen rows to be shape rows.
    const bool by_runs = self->row_spans != nullptr && !t->transpose_xy;
    for (int32_t sy = overlap.y1; sy < overlap.y2; ++sy) {
        if (by_runs) {
            fill_row_by_runs(&f, t, sy, overlap.x1, overlap.x2);
        } else {
            fill_row_by_pixels(&f, t, sy, overlap.x1, overlap.x2);
        }
    }
    return f.full_coverage;
}

// Joins the old and current boxes whether or not a repaint is pending, and always returns true.
bool vectorio_vector_shape_get_dirty_area(vr_obj_t self_in, displayio_area_t *area) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, area);
    return true;
}

void vectorio_vector_shape_update_transform(vr_obj_t self_in, const displayio_buffer_transform_t *transform) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    // Only the pointer is kept, so the transform has to outlive its use here, and after a change
    // in place this must be called again to move current_area.
    self->absolute_transform = transform != nullptr ? transform : &null_transform;
    common_hal_vectorio_vector_shape_set_dirty(self_in);
}

// Puts the shape's rectangles in front of tail and returns the new head. The nodes are the shape's
// own fields, so the list is good only until they are next changed or cleared.
displayio_area_t *vectorio_vector_shape_get_refresh_areas(vr_obj_t self_in, displayio_area_t *tail) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    displayio_area_t *ephemeral = &self->ephemeral_dirty_area;
    displayio_area_t *current = &self->current_area;
    if (!self->current_area_dirty && !shader_needs_refresh(self->pixel_shader)) {
        if (displayio_area_empty(ephemeral)) {
            return tail;
        }
        ephemeral->next = tail;
        return ephemeral;
    }
    if (displayio_area_empty(ephemeral)) {
        current->next = tail;
        return current;
    }
    // Send the two rectangles apart when their bounding box would repaint
    // more untouched pixels than the smaller of them holds.
    displayio_area_t overlap = {0, 0, 0, 0, nullptr};
    displayio_area_t both;
    displayio_area_compute_overlap(ephemeral, current, &overlap);
    displayio_area_union(ephemeral, current, &both);
    // Two 10 by 10 boxes side by side with a gap of 10 have a 30 by 10 bounding box: 300 - 100 -
    // 100 + 0 = 100 wasted, not more than the smaller box, so they are merged. With a gap of 20
    // the waste is 200 and they go out separately.
    int64_t wasted = (int64_t)displayio_area_size(&both) - displayio_area_size(ephemeral) -
                     displayio_area_size(current) + displayio_area_size(&overlap);
    uint32_t current_size = displayio_area_size(current), ephemeral_size = displayio_area_size(ephemeral);
    if (wasted > (int64_t)(current_size < ephemeral_size ? current_size : ephemeral_size)) {
        current->next = tail;
        ephemeral->next = current;
        return ephemeral;
    }
    // The merged box moves into the shape's own field because the local one is gone after the
    // return. next is set after the copy, so the link to tail holds whatever the copy did to it.
    displayio_area_copy(&both, ephemeral);
    ephemeral->next = tail;
    return ephemeral;
}

void vectorio_vector_shape_finish_refresh(vr_obj_t self_in) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    // A palette change alone also counts as drawn: its flag must be cleared
    // here, or a palette no tile grid shares would repaint the shape forever.
    if (displayio_area_empty(&self->ephemeral_dirty_area) && !self->current_area_dirty &&
        !shader_needs_refresh(self->pixel_shader)) {
        return;
    }
    // current_area keeps its box: it is where the shape now stands on the display, and the next
    // move needs it to know what to repaint.
    self->ephemeral_dirty_area = {0, 0, 0, 0, nullptr};
    self->current_area_dirty = false;
    if (vr_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(VR_OBJ_CAST(displayio_palette_t, self->pixel_shader));
    } else if (vr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_finish_refresh(VR_OBJ_CAST(displayio_colorconverter_t, self->pixel_shader));
    }
}

// Stores the new state in either case and returns the previous one, so a caller can tell whether
// the shape was already in a group.
bool vectorio_vector_shape_set_in_group(vr_obj_t self_in, bool in_group) {
    vectorio_vector_shape_t *self = as_shape(self_in);
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}

// The entries are matched by position, so their order has to follow the fields of
// vectorio_draw_protocol_impl_t.
const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl = {
    vectorio_vector_shape_fill_area,        vectorio_vector_shape_get_dirty_area,
    vectorio_vector_shape_update_transform, vectorio_vector_shape_finish_refresh,
    vectorio_vector_shape_get_refresh_areas, common_hal_vectorio_vector_shape_set_dirty,
    vectorio_vector_shape_set_in_group,
};

// The drawable is not a Python class of its own; its type only names it.
VR_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, VR_QSTR_VectorShape, VR_TYPE_FLAG_NONE);
