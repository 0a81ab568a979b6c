// Print streams and the formatted printer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include "py/obj.h"

typedef void (*vr_print_strn_t)(void *data, const char *str, size_t len);

struct vr_print_t {
    void *data;
    vr_print_strn_t print_strn;
};

// JSON printing passes this extended record (the plain one first).
struct vr_print_ext_t {
    vr_print_t base;
    const char *item_separator;
    const char *key_separator;
};

enum : int {
    VR_PRINT_LEFT = 0x001,
    VR_PRINT_PLUS_SIGN = 0x002,
    VR_PRINT_SPACE_SIGN = 0x004,
    VR_PRINT_BASE_PREFIX = 0x008,
    VR_PRINT_ZERO_PAD = 0x010,
    VR_PRINT_CENTER = 0x020,
    VR_PRINT_PERCENT = 0x040,
    VR_PRINT_OCTAL_LETTER = 0x080,
    VR_PRINT_FORCE_POINT = 0x100,
    VR_PRINT_SEPARATOR_SHIFT = 9,
};

// The console (through its newline translation).
extern const vr_print_t vr_plat_print;
// Where sys.stderr writes when a host command keeps error output apart from
// the console (null: the console, as on the board).
extern const vr_print_t *vr_sys_stderr_print;
// Discards everything.
extern const vr_print_t vr_null_print;

int vr_print_str(const vr_print_t *print, const char *str);
int vr_print_strn(const vr_print_t *print, const char *str, size_t len, int flags, char fill, int width);
int vr_print_int(const vr_print_t *print, vr_uint_t x, int sgn, int base, int base_char, int flags, char fill, int width);
int vr_print_float(const vr_print_t *print, vr_float_t f, char fmt, int flags, char fill, int width, int prec);
int vr_printf(const vr_print_t *print, const char *fmt, ...);
int vr_vprintf(const vr_print_t *print, const char *fmt, va_list args);
// 64-bit magnitude with a separate sign (vr_printf's %lld and friends).
int vr_print_uint64(const vr_print_t *print, uint64_t x, bool neg, int base, int base_char, int flags, char fill, int width);
// Any integer object (small or big); objects that are not ints go through vr_obj_get_int.
int vr_print_vr_int(const vr_print_t *print, vr_obj_t x, int base, int base_char, int flags, char fill, int width, int prec);
// Digits of a machine-word magnitude (base 2, 8, 10 or 16; letters from
// base_char), with sep between groups of 3 (base 10) or 4 digits when sep is
// not 0, written backwards so that they end at end; returns their start.
// VR_SMALL_INT_DIGITS_MAX bytes before end are always enough.
constexpr size_t VR_SMALL_INT_DIGITS_MAX = 48;
char *vr_uint_digits(char *end, vr_uint_t mag, int base, char base_char, char sep);
// Formats given as compressed messages (VR_ERROR_TEXT).
int vr_cprintf(const vr_print_t *print, const compressed_string *compressed_fmt, ...);
int vr_vcprintf(const vr_print_t *print, const compressed_string *compressed_fmt, va_list args);
