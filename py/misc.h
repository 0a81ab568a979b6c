// Small helpers shared by the whole core: allocation wrappers, growable byte
// buffers, UTF-8 helpers and the message-text handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cassert>
#include "py/vrconfig.h"

#define VR_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define VR_STRINGIFY_(x) #x
#define VR_STRINGIFY(x) VR_STRINGIFY_(x)

#define VR_NORETURN [[noreturn]]
#define VR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VR_LIKELY(x) __builtin_expect(!!(x), 1)

typedef unsigned char byte;

// ---- heap allocation (py/malloc.cpp over py/gc.cpp) ----
// m_malloc_helper flag bits.
enum : unsigned {
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_COLLECT = 4,      // the block holds pointers and is scanned
    M_MALLOC_WITH_FINALISER = 8,
};

// Inline so that constant flags fold into the collector's own flag bits and
// an allocation is one call (py/gc.h declares gc_alloc the same way).
[[nodiscard]] void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
[[noreturn]] void m_malloc_fail(size_t num_bytes);
inline void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    // M_MALLOC_WITH_FINALISER -> has finaliser (1); no M_MALLOC_COLLECT -> no scan (2).
    unsigned gc_flags = ((flags & M_MALLOC_WITH_FINALISER) ? 1u : 0u) | ((flags & M_MALLOC_COLLECT) ? 0u : 2u);
    void *p = gc_alloc(num_bytes, gc_flags);
    if (VR_UNLIKELY(p == nullptr) && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return p;
}
inline void *m_malloc(size_t n) { return m_malloc_helper(n, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }
inline void *m_malloc0(size_t n) { return m_malloc(n); }
[[nodiscard]] inline void *m_malloc_maybe(size_t n) { return m_malloc_helper(n, M_MALLOC_COLLECT); }
inline void *m_malloc_without_collect(size_t n) { return m_malloc_helper(n, M_MALLOC_RAISE_ERROR); }
[[nodiscard]] inline void *m_malloc_maybe_without_collect(size_t n) { return m_malloc_helper(n, 0); }
inline void *m_malloc_with_finaliser(size_t n) {
    return m_malloc_helper(n, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}
void *m_realloc(void *ptr, size_t new_num_bytes);
[[nodiscard]] void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void gc_free(void *ptr);
inline void m_free(void *ptr) { gc_free(ptr); }
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Typed conveniences.
#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
#define m_new_obj_maybe(type) (m_new_maybe(type, 1))
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))

// Size arithmetic that must not wrap (counts times element sizes).
[[nodiscard]] inline bool vr_mul_overflows(size_t a, size_t b, size_t *out) {
    return __builtin_mul_overflow(a, b, out);
}

// ---- message texts ----
// A message is referred to by a vr_rom_error_text_t pointing at a compressed_string
// (see supervisor/shared/translate). VR_ERROR_TEXT("...") is the only way to write one;
// the build collects every such text to generate the compressed tables.
struct compressed_string;
typedef const compressed_string *vr_rom_error_text_t;
#include "supervisor/shared/translate/translate.h"

// ---- growable byte buffer ----
struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
struct vr_print_t;
void vstr_init_print(vstr_t *vstr, size_t alloc, vr_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);  // UTF-8 encoded
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- UTF-8 ----
typedef uint32_t unichar;
unichar utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);
size_t utf8_charlen(const byte *str, size_t len);
size_t utf8_ptr_to_index(const byte *s, const byte *ptr);  // characters before ptr
bool utf8_check(const byte *p, size_t len);                 // valid UTF-8
inline bool UTF8_IS_NONASCII(byte ch) { return ch & 0x80; }
inline bool UTF8_IS_CONT(byte ch) { return (ch & 0xC0) == 0x80; }
bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
unsigned unichar_xdigit_value(unichar c);
