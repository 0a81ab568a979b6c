#include "shared-module/vectorio/Polygon.h"

#include "py/runtime.h"

namespace {

vectorio_polygon_t *as_polygon(vr_obj_t self) { return VR_OBJ_CAST(vectorio_polygon_t, self); }

void changed(vectorio_polygon_t *self) { vectorio_event_fire(&self->on_dirty); }

int16_t coordinate(vr_obj_t value, qstr name) {
    return (int16_t)vr_arg_validate_int_range(vr_arg_validate_type_int(value, name), -32768, 32767, name);
}

// Checks every point and copies it into a fresh block; the polygon itself is
// untouched until all of them passed.
int16_t *points_from_list(vr_obj_t points_list, uint16_t *len_out) {
    vr_arg_validate_type(points_list, &vr_type_list, VR_QSTR_points);
    size_t n;
    vr_obj_t *items;
    vr_obj_get_array(points_list, &n, &items);
    if (n < 3) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must have at least %d points"), VR_QSTR_points, 3);
    }
    if (n > VECTORIO_POLYGON_MAX_POINTS) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must have at most %d points"), VR_QSTR_points,
                                 (int)VECTORIO_POLYGON_MAX_POINTS);
    }
    // Raw data: the collector need not scan it.
    int16_t *points = (int16_t *)m_malloc_without_collect(n * 2 * sizeof(int16_t));
    for (size_t i = 0; i < n; ++i) {
        if (!vr_obj_is_type(items[i], &vr_type_tuple)) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), VR_QSTR_point, VR_QSTR_tuple,
                                    vr_obj_get_type_str(items[i]));
        }
        size_t k;
        vr_obj_t *xy;
        vr_obj_get_array(items[i], &k, &xy);
        vr_arg_validate_length(k, 2, VR_QSTR_point);
        points[2 * i] = coordinate(xy[0], VR_QSTR_x);
        points[2 * i + 1] = coordinate(xy[1], VR_QSTR_y);
    }
    *len_out = (uint16_t)(2 * n);
    return points;
}

}  // namespace

void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, vr_obj_t points_list, uint16_t color_index) {
    self->points_list = nullptr;
    self->len = 0;
    self->color_index = color_index;
    self->on_dirty = {VR_OBJ_NULL, nullptr};
    self->draw_protocol_instance = VR_OBJ_NULL;
    self->points_list = points_from_list(points_list, &self->len);
}

void common_hal_vectorio_polygon_set_on_dirty(vectorio_polygon_t *self, vectorio_event_t on_dirty) {
    vectorio_event_set_once(&self->on_dirty, on_dirty);
}

// Non-zero winding number of the closed outline around (x, y). An upward edge
// that has the point on its left winds once, a downward edge with the point on
// its right unwinds once; the half-open y test counts a vertex only once.
uint32_t common_hal_vectorio_polygon_get_pixel(vr_obj_t self_in, int32_t x, int32_t y) {
    vectorio_polygon_t *self = as_polygon(self_in);
    if (self->len == 0) {
        return 0;
    }
    const int16_t *p = self->points_list;
    int winding = 0;
    int32_t x1 = p[self->len - 2], y1 = p[self->len - 1];
    for (uint16_t i = 0; i < self->len; i += 2) {
        int32_t x2 = p[i], y2 = p[i + 1];
        // 64-bit: coordinate differences of the full int16 range times a
        // scaled screen offset do not fit 32 bits.
        int64_t left = (int64_t)(x2 - x1) * (y - y1) - (int64_t)(y2 - y1) * (x - x1);
        if (y1 <= y) {
            if (y2 > y && left > 0) {
                ++winding;
            }
        } else if (y2 <= y && left < 0) {
            --winding;
        }
        x1 = x2;
        y1 = y2;
    }
    return winding != 0 ? (uint32_t)self->color_index + 1 : 0;
}

namespace {

// ceil(num / den) for den > 0.
int64_t ceil_div(int64_t num, int64_t den) { return num >= 0 ? (num + den - 1) / den : -((-num) / den); }

struct polygon_cut_t {
    int32_t x;      // the edge counts for the pixels left of x
    int32_t winding;
};

// The most edges one row of a polygon may cross for the row to be filled by
// runs; rows crossing more are tested pixel by pixel. Kept small: a refresh
// runs on whatever stack the interrupted program left.
constexpr size_t POLYGON_MAX_CUTS = 32;

}  // namespace

// The pixel test row by row: an edge crossing row y winds (+1 upward, -1
// downward) exactly for the x with `left` of the right sign, which is every x
// below x1 + ceil(num / den) (num / den being where the edge meets the row,
// relative to x1). Walking the crossings from the left, the runs are where
// the winding of the pixels to their right is not zero.
size_t vectorio_polygon_row_spans(vr_obj_t self_in, int32_t y, int32_t *spans, size_t max_spans, uint32_t *value) {
    vectorio_polygon_t *self = as_polygon(self_in);
    *value = (uint32_t)self->color_index + 1;
    if (self->len == 0) {
        return 0;
    }
    polygon_cut_t cuts[POLYGON_MAX_CUTS];
    size_t n = 0;
    const int16_t *p = self->points_list;
    int32_t x1 = p[self->len - 2], y1 = p[self->len - 1];
    for (uint16_t i = 0; i < self->len; i += 2) {
        int32_t x2 = p[i], y2 = p[i + 1];
        int32_t winding = 0;
        int64_t num = 0, den = 1;
        if (y1 <= y) {
            if (y2 > y) {
                winding = 1;
                num = (int64_t)(x2 - x1) * (y - y1);
                den = y2 - y1;
            }
        } else if (y2 <= y) {
            winding = -1;
            num = (int64_t)(x2 - x1) * (y1 - y);
            den = y1 - y2;
        }
        if (winding != 0) {
            if (n == POLYGON_MAX_CUTS) {
                return VECTORIO_SPANS_TOO_MANY;
            }
            // The crossing lies between x1 and x2, so the cut fits 32 bits.
            polygon_cut_t cut = {(int32_t)(x1 + ceil_div(num, den)), winding};
            size_t j = n++;
            for (; j > 0 && cuts[j - 1].x > cut.x; --j) {
                cuts[j] = cuts[j - 1];
            }
            cuts[j] = cut;
        }
        x1 = x2;
        y1 = y2;
    }
    // Left of every cut each crossing edge counts: a closed outline crosses a
    // row as often upward as downward, so the winding there is zero.
    int32_t winding = 0;
    for (size_t i = 0; i < n; ++i) {
        winding += cuts[i].winding;
    }
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (winding != 0 && i > 0 && cuts[i - 1].x < cuts[i].x) {
            if (count > 0 && spans[2 * count - 1] == cuts[i - 1].x) {
                spans[2 * count - 1] = cuts[i].x;
            } else {
                if (count == max_spans) {
                    return VECTORIO_SPANS_TOO_MANY;
                }
                spans[2 * count] = cuts[i - 1].x;
                spans[2 * count + 1] = cuts[i].x;
                ++count;
            }
        }
        winding -= cuts[i].winding;
    }
    return count;
}

void common_hal_vectorio_polygon_get_area(vr_obj_t self_in, displayio_area_t *out_area) {
    vectorio_polygon_t *self = as_polygon(self_in);
    if (self->len == 0) {
        out_area->x1 = out_area->y1 = out_area->x2 = out_area->y2 = 0;
        return;
    }
    const int16_t *p = self->points_list;
    int16_t min_x = p[0], max_x = p[0], min_y = p[1], max_y = p[1];
    for (uint16_t i = 2; i < self->len; i += 2) {
        min_x = p[i] < min_x ? p[i] : min_x;
        max_x = p[i] > max_x ? p[i] : max_x;
        min_y = p[i + 1] < min_y ? p[i + 1] : min_y;
        max_y = p[i + 1] > max_y ? p[i + 1] : max_y;
    }
    // The largest x and y stay outside: the winding rule never fills them.
    out_area->x1 = min_x;
    out_area->y1 = min_y;
    out_area->x2 = max_x;
    out_area->y2 = max_y;
}

vr_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    for (uint16_t i = 0; i < self->len; i += 2) {
        vr_obj_t xy[2] = {VR_OBJ_NEW_SMALL_INT(self->points_list[i]), VR_OBJ_NEW_SMALL_INT(self->points_list[i + 1])};
        vr_obj_list_append(list, vr_obj_new_tuple(2, xy));
    }
    return list;
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, vr_obj_t points_list) {
    uint16_t len;
    int16_t *points = points_from_list(points_list, &len);
    self->points_list = points;
    self->len = len;
    changed(self);
}

uint16_t common_hal_vectorio_polygon_get_color_index(vectorio_polygon_t *self) { return self->color_index; }

void common_hal_vectorio_polygon_set_color_index(vectorio_polygon_t *self, uint16_t color_index) {
    self->color_index = color_index;
    changed(self);
}

vr_obj_t vectorio_polygon_get_draw_protocol(vr_obj_t self) { return as_polygon(self)->draw_protocol_instance; }
