// BMP files as a pixel source for tile grids. Header integers are little-endian.
#include "shared-module/displayio/OnDiskBitmap.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

namespace {

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) {
    // The casts come before the shifts, because a byte promoted to int and shifted by 24 could
    // reach the sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

[[noreturn]] void raise_invalid_file() { vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_file); }

// Reads exactly len bytes at offset; OSError for a read error, ValueError for a
// file that ends early (a truncated header or colour table).
void read_header_bytes(vr_obj_t file, uint32_t offset, uint8_t *buf, uint32_t len) {
    int32_t got = displayio_image_file_pread(file, offset, buf, len);
    if (got < 0) {
        vr_raise_OSError(VR_EIO);
    }
    if ((uint32_t)got < len) {
        raise_invalid_file();
    }
}

// Scales the field selected by mask to 8 bits. For the usual 5-6-5 and 5-5-5
// masks this is the plain shift (no low-bit replication), as for RGB565 input
// elsewhere in the display stack.
uint32_t mask_channel(uint32_t p, uint32_t mask) {
    // Counting the trailing zeros of 0 is undefined, so an absent channel is answered here. It
    // also means that m below is never 0.
    if (mask == 0) {
        return 0;
    }
    uint32_t shift = (uint32_t)__builtin_ctz(mask);
    uint32_t m = mask >> shift;
    uint32_t v = (p >> shift) & m;
    uint32_t bits = 32 - (uint32_t)__builtin_clz(m);
    // For the mask 0x7C00 the shift is 10 and the field is 5 bits wide, so a full value of 31
    // becomes 31 << 3 = 248. A 10-bit field loses its two lowest bits instead.
    return bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
}

}  // namespace

vr_obj_t displayio_image_file_open(vr_obj_t file, qstr mode, qstr arg_name) {
    if (vr_obj_is_str(file)) {
        file = vr_call_function_2(VR_OBJ_FROM_PTR(&vr_vfs_open_obj), file, VR_OBJ_NEW_QSTR(mode));
    }
    const vr_stream_p_t *proto = vr_get_stream(file);
    bool reading = mode == VR_QSTR_rb;
    // The seek goes through ioctl, so a stream without it is refused along with text streams.
    // Which transfer function must exist depends on the mode: read for "rb", write for the rest.
    // After this check the helpers below call these functions without testing them again.
    if (proto == nullptr || proto->is_text || proto->ioctl == nullptr ||
        (reading ? proto->read == nullptr : proto->write == nullptr)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be a binary file"), arg_name);
    }
    return file;
}

int32_t displayio_image_file_pread(vr_obj_t file, uint32_t offset, void *buf, uint32_t len) {
    const vr_stream_p_t *proto = vr_get_stream(file);
    int err = 0;
    vr_stream_seek_t seek = {(int64_t)offset, 0};
    if (proto->ioctl(file, VR_STREAM_SEEK, (uintptr_t)&seek, &err) == VR_STREAM_ERROR) {
        return -err;
    }
    uint32_t done = 0;
    // A stream may deliver fewer bytes than asked for, so reading continues until the request is
    // met or a read returns 0 at the end of the file. A short count is therefore not an error
    // here, and callers compare it with len themselves.
    while (done < len) {
        vr_uint_t n = proto->read(file, (uint8_t *)buf + done, len - done, &err);
        if (n == VR_STREAM_ERROR) {
            // An error after a partial read discards the count, and the caller sees only the
            // negative code.
            return -err;
        }
        if (n == 0) {
            break;
        }
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int32_t displayio_image_file_size(vr_obj_t file) {
    const vr_stream_p_t *proto = vr_get_stream(file);
    int err = 0;
    // A whence of 2 seeks relative to the end; the resulting position is then taken from the same
    // structure.
    vr_stream_seek_t seek = {0, 2};
    if (proto->ioctl(file, VR_STREAM_SEEK, (uintptr_t)&seek, &err) == VR_STREAM_ERROR) {
        return -err;
    }
    int64_t size = seek.offset;
    seek = {0, 0};
    if (proto->ioctl(file, VR_STREAM_SEEK, (uintptr_t)&seek, &err) == VR_STREAM_ERROR) {
        return -err;
    }
    // Clamped because negative results are reserved for errors.
    return size > INT32_MAX ? INT32_MAX : (int32_t)size;
}

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, vr_obj_t file) {
    // The largest header (V5, 124 bytes) after the 14-byte file header.
    uint8_t h[14 + 124];
    // The first 26 bytes are the file header plus the smallest accepted information header, 14 +
    // 12, so they can be requested before the real header size is known.
    int32_t got = displayio_image_file_pread(file, 0, h, 26);
    if (got < 0) {
        vr_raise_OSError(VR_EIO);
    }
    if (got < 26 || h[0] != 'B' || h[1] != 'M') {
        raise_invalid_file();
    }
    uint32_t header_size = le32(h + 14);
    // This list also bounds the next read: the largest size, 124, fills h exactly, as 26 + 112 =
    // 138 bytes.
    if (header_size != 12 && header_size != 40 && header_size != 108 && header_size != 124) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"),
                                 (int)header_size);
    }
    if (header_size > 12) {
        read_header_bytes(file, 26, h + 26, header_size - 12);
    }

    int32_t width;
    int32_t height;
    uint32_t bits_per_pixel;
    uint32_t compression = 0;
    if (header_size == 12) {
        // The OS/2 core header: 16-bit fields, no compression, 3-byte colour entries.
        width = le16(h + 18);
        height = (int16_t)le16(h + 20);
        bits_per_pixel = le16(h + 24);
    } else {
        width = (int32_t)le32(h + 18);
        height = (int32_t)le32(h + 22);
        bits_per_pixel = le16(h + 28);
        compression = le32(h + 30);
    }
    if (compression != 0 && compression != 3) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given compression is %d"),
                                 (int)compression);
    }
    switch (bits_per_pixel) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default:
            vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q %d"), VR_QSTR_bits_per_pixel, (int)bits_per_pixel);
    }
    // A negative height marks a top-down file. Sizes beyond 16 bits cannot be
    // shown and would overflow the row arithmetic.
    bool top_down = height < 0;
    // Widened before negating, because the most negative 32-bit height has no positive counterpart
    // in 32 bits.
    int64_t rows = top_down ? -(int64_t)height : height;
    if (width < 0 || width > 0xFFFF || rows > 0xFFFF) {
        raise_invalid_file();
    }
    self->file = file;
    self->width = (uint16_t)width;
    self->height = (uint16_t)rows;
    self->top_down = top_down;
    self->data_offset = le32(h + 10);
    self->bits_per_pixel = (uint8_t)bits_per_pixel;
    self->bitfield_compressed = compression == 3;
    self->r_bitmask = self->g_bitmask = self->b_bitmask = 0;

    // This shader serves the depths above 8 bits, for which get_pixel returns RGB888 values.
    // Indexed files replace it with a palette further down.
    displayio_colorconverter_t *cc = vr_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(cc, false, DISPLAYIO_COLORSPACE_RGB888);
    self->pixel_shader_base = VR_OBJ_FROM_PTR(cc);

    if (bits_per_pixel == 16 || (bits_per_pixel == 32 && self->bitfield_compressed)) {
        // A plain 40-byte header carries no masks, so they are read only if the file declares bit
        // fields. The larger headers include them and they are already in h.
        if (header_size > 55 || self->bitfield_compressed) {
            // Masks follow a 40-byte header, or are part of a V4/V5 header.
            if (header_size == 40) {
                read_header_bytes(file, 54, h + 54, 12);
            }
            self->r_bitmask = le32(h + 54);
            self->g_bitmask = le32(h + 58);
            self->b_bitmask = le32(h + 62);
        }
        // Uncompressed files may leave the mask fields zero: then the depth's
        // standard layout applies (5-5-5 for 16 bits).
        if ((self->r_bitmask | self->g_bitmask | self->b_bitmask) == 0) {
            bool wide = bits_per_pixel == 32;
            self->r_bitmask = wide ? 0xFF0000 : 0x7C00;
            self->g_bitmask = wide ? 0x00FF00 : 0x03E0;
            self->b_bitmask = wide ? 0x0000FF : 0x001F;
        }
    } else if (bits_per_pixel <= 8) {
        // At 8 bits or less this is at most 256, which keeps the table within 1024 bytes and the
        // count within the palette's 16-bit argument.
        uint32_t max_colors = 1u << bits_per_pixel;
        uint32_t count = 0;
        if (header_size >= 40) {
            count = le32(h + 46);
        }
        // A count above what the depth can index is malformed; reading more
        // entries than that would only waste memory.
        if (count == 0 || count > max_colors) {
            count = max_colors;
        }
        displayio_palette_t *palette = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        // A count of 1 gets a fixed black and white pair, and the table in the file is not read.
        if (count == 1) {
            common_hal_displayio_palette_construct(palette, 2, false);
            common_hal_displayio_palette_set_color(palette, 0, 0x000000);
            common_hal_displayio_palette_set_color(palette, 1, 0xFFFFFF);
        } else {
            common_hal_displayio_palette_construct(palette, (uint16_t)count, false);
            uint32_t entry = header_size == 12 ? 3 : 4;
            uint8_t *table = (uint8_t *)m_malloc_without_collect(count * entry);
            // The colour table starts right after the information header, for example at byte 54
            // with a 40-byte header.
            read_header_bytes(file, 14 + header_size, table, count * entry);
            for (uint32_t i = 0; i < count; i++) {
                const uint8_t *e = table + i * entry;
                // Entries are stored blue, green, red (then a reserved byte).
                common_hal_displayio_palette_set_color(palette, i,
                                                       ((uint32_t)e[2] << 16) | ((uint32_t)e[1] << 8) | e[0]);
            }
            m_free(table);
        }
        self->pixel_shader_base = VR_OBJ_FROM_PTR(palette);
    }

    if (bits_per_pixel <= 8) {
        // Rows are padded to a multiple of 4 bytes. Ten pixels at 1 bit give (10 + 31) / 32 * 4 =
        // 4 bytes, and five pixels at 24 bits give (15 + 3) / 4 * 4 = 16.
        self->stride = (((uint32_t)self->width * bits_per_pixel + 31) / 32) * 4;
    } else {
        self->stride = ((uint32_t)self->width * (bits_per_pixel / 8) + 3) / 4 * 4;
    }
}

// Returns a palette index for depths up to 8 bits and an RGB888 colour above that, matching the
// shader chosen at construction. Coordinates outside the image and failed or short reads give 0,
// which a caller cannot tell from a real pixel of that value.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || x >= self->width || y < 0 || y >= self->height) {
        return 0;
    }
    // Bottom-up files store the last row first, so in an image 4 rows high y = 0 is read from
    // stored row 3.
    uint32_t row = self->top_down ? (uint32_t)y : (uint32_t)(self->height - y - 1);
    // Computed in 64 bits, since the offset from the header plus the row distance can exceed 32
    // bits. The test below rejects such positions before the value is narrowed.
    uint64_t location = (uint64_t)self->data_offset + (uint64_t)self->stride * row;
    uint32_t bpp = self->bits_per_pixel;
    uint32_t bytes = bpp < 8 ? 1 : bpp / 8;
    if (bpp < 8) {
        location += (uint32_t)x / (8 / bpp);
    } else {
        location += (uint32_t)x * bytes;
    }
    if (location > 0xFFFFFFFFu - 4) {
        return 0;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    if (displayio_image_file_pread(self->file, (uint32_t)location, b, bytes) != (int32_t)bytes) {
        return 0;
    }
    if (bpp < 8) {
        uint32_t per_byte = 8 / bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 5 reads byte 2 of the row
        // with a shift of 8 - 4 * 2 = 0, the low half, while x = 4 shifts by 4 and gets the high
        // half.
        return (b[0] >> (8 - bpp * ((uint32_t)x % per_byte + 1))) & ((1u << bpp) - 1);
    }
    // The unread bytes of b are still 0, so one conversion serves the depths from 8 to 32 bits.
    uint32_t p = le32(b);
    if (bpp == 8) {
        return p;
    }
    if (bpp == 16 || (bpp == 32 && self->bitfield_compressed)) {
        return (mask_channel(p, self->r_bitmask) << 16) | (mask_channel(p, self->g_bitmask) << 8) |
               mask_channel(p, self->b_bitmask);
    }
    // For 24 bits, and for 32 bits without masks, the bytes are stored blue, green, red, which
    // read as little-endian is already RGB888. The mask drops the fourth byte.
    return p & 0xFFFFFF;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) { return self->width; }
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) { return self->height; }
vr_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) {
    return self->pixel_shader_base;
}
