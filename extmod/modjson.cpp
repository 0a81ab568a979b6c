// The json module: dump/dumps print through the object model's JSON print
// kind; load/loads are a small non-recursive parser fed one byte at a time from
// a stream, a readinto() method or a buffer.
#include <cstring>

#include "py/misc.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// ---- output ----

// separators=None, or a sequence of two str: item separator, key separator.
void json_set_separators(vr_print_ext_t *print, vr_obj_t seps) {
    print->item_separator = ", ";
    print->key_separator = ": ";
    if (seps == vr_const_none) {
        return;
    }
    vr_obj_t *items;
    vr_obj_get_array_fixed_n(seps, 2, &items);
    print->item_separator = vr_obj_str_get_str(vr_arg_validate_type_string(items[0], VR_QSTR_separators));
    print->key_separator = vr_obj_str_get_str(vr_arg_validate_type_string(items[1], VR_QSTR_separators));
}

const vr_arg_t dump_args[] = {
    {VR_QSTR_separators, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
};

vr_obj_t json_dump(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    vr_arg_val_t vals[1];
    vr_arg_parse_all(n_args - 2, args + 2, kw_args, 1, dump_args, vals);
    vr_print_ext_t print;
    json_set_separators(&print, vals[0].u_obj);
    vr_get_stream_raise(args[1], VR_STREAM_OP_WRITE);
    vr_stream_print_init(&print.base, args[1]);
    vr_obj_print_helper(&print.base, args[0], PRINT_JSON);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// dumps builds the whole text in one buffer, a few bytes per call. Growing
// it by half its size each time keeps a long document to a handful of
// reallocations (each of which may copy the text so far) instead of one per
// couple of dozen bytes. When the heap has no room for that much, the buffer
// grows by what the text needs, as any other string buffer does.
void json_vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = (vstr_t *)data;
    if (len == 0) {
        return;
    }
    if (len > vstr->alloc - vstr->len) {
        size_t grow = vstr->alloc / 2;
        if (grow < len) {
            grow = len;
        }
        size_t new_alloc;
        if (!__builtin_add_overflow(vstr->alloc, grow, &new_alloc)) {
            char *p = (char *)m_realloc_maybe(vstr->buf, new_alloc, true);
            if (p != nullptr) {
                vstr->buf = p;
                vstr->alloc = new_alloc;
            }
        }
    }
    vstr_add_strn(vstr, str, len);
}

vr_obj_t json_dumps(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    vr_arg_val_t vals[1];
    vr_arg_parse_all(n_args - 1, args + 1, kw_args, 1, dump_args, vals);
    vr_print_ext_t print;
    json_set_separators(&print, vals[0].u_obj);
    vstr_t vstr;
    vstr_init(&vstr, 64);
    print.base.data = &vstr;
    print.base.print_strn = json_vstr_print_strn;
    vr_obj_print_helper(&print.base, args[0], PRINT_JSON);
    return vr_obj_new_str_from_utf8_vstr(&vstr);
}
VR_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// ---- input ----

constexpr size_t SCRATCH_SIZE = 64;

struct json_stream_t {
    vr_obj_t stream_obj;
    const vr_stream_p_t *stream;  // null when reading from memory or readinto
    // readinto() source: the bound method and its argument, a heap bytearray
    // (never a view of C-stack memory: the callee may keep the object).
    vr_obj_t python_readinto[3];
    size_t start;
    size_t end;
    // Memory source (loads).
    const byte *mem;
    size_t mem_len;
    size_t mem_pos;
    byte cur;  // 0 at the end of input
    bool at_end;  // nothing more to read (a NUL byte in the input is not the end)
};

[[noreturn]] void json_syntax_error() { vr_raise_ValueError(VR_ERROR_TEXT("syntax error in JSON")); }

void json_refill_readinto(json_stream_t *s) {
    vr_obj_t ret = vr_call_method_n_kw(1, 0, s->python_readinto);
    if (ret == vr_const_none) {
        vr_raise_OSError(VR_EAGAIN);
    }
    vr_int_t n = vr_obj_get_int(ret);
    // The method may have resized the array; never trust a count beyond it.
    size_t have = VR_OBJ_CAST(vr_obj_array_t, s->python_readinto[2])->len;
    if (n < 0) {
        n = 0;
    }
    s->start = 0;
    s->end = (size_t)n < have ? (size_t)n : have;
}

void json_next(json_stream_t *s) {
    if (s->mem != nullptr || s->stream_obj == VR_OBJ_NULL) {
        s->at_end = s->mem_pos >= s->mem_len;
        s->cur = s->at_end ? 0 : s->mem[s->mem_pos++];
        return;
    }
    if (s->stream != nullptr) {
        byte b;
        int errcode = 0;
        vr_uint_t n = s->stream->read(s->stream_obj, &b, 1, &errcode);
        if (n == VR_STREAM_ERROR) {
            vr_raise_OSError(errcode);
        }
        s->at_end = n == 0;
        s->cur = n == 0 ? 0 : b;
        return;
    }
    if (s->start >= s->end) {
        json_refill_readinto(s);
        if (s->end == 0) {
            s->at_end = true;
            s->cur = 0;
            return;
        }
    }
    s->cur = ((const byte *)VR_OBJ_CAST(vr_obj_array_t, s->python_readinto[2])->items)[s->start++];
}

int hex_digit(byte c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Four hex digits after "\u" (cur is the first of them on entry).
unsigned json_read_hex4(json_stream_t *s) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit(s->cur);
        if (d < 0) {
            json_syntax_error();
        }
        v = (v << 4) | (unsigned)d;
        json_next(s);
    }
    return v;
}

// A string; cur is the byte after the opening quote. Surrogate pairs written as
// two escapes make one code point; a lone surrogate cannot be UTF-8 and is refused.
vr_obj_t json_read_string(json_stream_t *s, vstr_t *vstr) {
    if (s->mem != nullptr && !s->at_end) {
        // Text in memory: a string without escapes is made straight from
        // the input bytes (cur is mem[mem_pos - 1]).
        const byte *first = s->mem + s->mem_pos - 1;
        const byte *top = s->mem + s->mem_len;
        const byte *p = first;
        while (p < top && *p != '"' && *p != '\\' && *p != 0) {
            ++p;
        }
        if (p < top && *p == '"') {
            vr_obj_t str = vr_obj_new_str((const char *)first, (size_t)(p - first));
            s->mem_pos = (size_t)(p - s->mem) + 1;
            json_next(s);
            return str;
        }
    }
    vstr_reset(vstr);
    for (;;) {
        byte c = s->cur;
        if (c == 0) {
            json_syntax_error();
        }
        json_next(s);
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            vstr_add_byte(vstr, c);
            continue;
        }
        c = s->cur;
        json_next(s);
        switch (c) {
            case 0:
                json_syntax_error();
            case 'b': vstr_add_byte(vstr, 0x08); break;
            case 'f': vstr_add_byte(vstr, 0x0C); break;
            case 'n': vstr_add_byte(vstr, '\n'); break;
            case 'r': vstr_add_byte(vstr, '\r'); break;
            case 't': vstr_add_byte(vstr, '\t'); break;
            case 'u': {
                unsigned cp = json_read_hex4(s);
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    json_syntax_error();
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (s->cur != '\\') {
                        json_syntax_error();
                    }
                    json_next(s);
                    if (s->cur != 'u') {
                        json_syntax_error();
                    }
                    json_next(s);
                    unsigned lo = json_read_hex4(s);
                    if (lo < 0xDC00 || lo > 0xDFFF) {
                        json_syntax_error();
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                vstr_add_char(vstr, cp);
                break;
            }
            default:
                vstr_add_byte(vstr, c);
                break;
        }
    }
    return vr_obj_new_str(vstr->buf, vstr->len);
}

bool is_number_char(byte c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The number in text[0, len): a float when it has a point or an exponent,
// else an integer of an optional minus and digits only (anything else the
// integer parser might accept, such as signs, underscores or spaces, is not
// JSON).
vr_obj_t json_parse_number(const char *text, size_t len, bool is_float) {
    if (is_float) {
        vr_float_t f;
        if (!vr_parse_float_maybe(text, len, &f)) {
            json_syntax_error();
        }
        return vr_obj_new_float(f);
    }
    size_t i = len > 0 && text[0] == '-' ? 1 : 0;
    if (i == len) {
        json_syntax_error();
    }
    for (size_t k = i; k < len; ++k) {
        if (text[k] < '0' || text[k] > '9') {
            json_syntax_error();
        }
    }
    return vr_parse_num_integer(text, len, 10, nullptr);
}

vr_obj_t json_read_number(json_stream_t *s, vstr_t *vstr) {
    bool is_float = false;
    if (s->mem != nullptr && !s->at_end) {
        // Text in memory: parse the digits where they are (cur is
        // mem[mem_pos - 1]).
        const char *first = (const char *)s->mem + s->mem_pos - 1;
        const char *top = (const char *)s->mem + s->mem_len;
        const char *p = first;
        while (p < top && is_number_char((byte)*p)) {
            is_float = is_float || *p == '.' || *p == 'e' || *p == 'E';
            ++p;
        }
        s->mem_pos = (size_t)(p - (const char *)s->mem);
        json_next(s);
        return json_parse_number(first, (size_t)(p - first), is_float);
    }
    vstr_reset(vstr);
    while (is_number_char(s->cur)) {
        byte c = s->cur;
        if (c == '.' || c == 'e' || c == 'E') {
            is_float = true;
        }
        vstr_add_byte(vstr, c);
        json_next(s);
    }
    return json_parse_number(vstr->buf, vstr->len, is_float);
}

void json_expect_word(json_stream_t *s, const char *word) {
    for (; *word != '\0'; ++word) {
        if (s->cur != (byte)*word) {
            json_syntax_error();
        }
        json_next(s);
    }
}

vr_obj_t json_parse(json_stream_t *s, bool whole_input) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    vr_obj_t stack = VR_OBJ_NULL;  // list of outer containers, made on first nesting
    vr_obj_t current = VR_OBJ_NULL;
    bool current_is_dict = false;
    vr_obj_t pending_key = VR_OBJ_NULL;
    vr_obj_t result = VR_OBJ_NULL;
    json_next(s);
    while (result == VR_OBJ_NULL) {
        vr_obj_t value;
        byte c = s->cur;
        switch (c) {
            case ' ': case '\t': case '\n': case '\r': case ',': case ':':
                json_next(s);
                continue;
            case '"':
                json_next(s);
                value = json_read_string(s, &vstr);
                break;
            case 'f':
                json_expect_word(s, "false");
                value = vr_const_false;
                break;
            case 'n':
                json_expect_word(s, "null");
                value = vr_const_none;
                break;
            case 't':
                json_expect_word(s, "true");
                value = vr_const_true;
                break;
            case '[': case '{': {
                json_next(s);
                vr_obj_t container = c == '[' ? vr_obj_new_list(0, nullptr) : vr_obj_new_dict(0);
                if (current != VR_OBJ_NULL) {
                    if (current_is_dict) {
                        if (pending_key == VR_OBJ_NULL) {
                            json_syntax_error();
                        }
                        vr_obj_dict_store(current, pending_key, container);
                        pending_key = VR_OBJ_NULL;
                    } else {
                        vr_obj_list_append(current, container);
                    }
                    if (stack == VR_OBJ_NULL) {
                        stack = vr_obj_new_list(0, nullptr);
                    }
                    vr_obj_list_append(stack, current);
                }
                current = container;
                current_is_dict = c == '{';
                continue;
            }
            case ']': case '}': {
                // A key without its value is not an object entry.
                if (current == VR_OBJ_NULL || pending_key != VR_OBJ_NULL) {
                    json_syntax_error();
                }
                json_next(s);
                size_t depth = 0;
                vr_obj_t *outer = nullptr;
                if (stack != VR_OBJ_NULL) {
                    vr_obj_list_get(stack, &depth, &outer);
                }
                if (depth == 0) {
                    result = current;
                    continue;
                }
                current = outer[depth - 1];
                VR_OBJ_CAST(vr_obj_list_t, stack)->len = depth - 1;
                outer[depth - 1] = VR_OBJ_NULL;
                current_is_dict = !vr_obj_is_type(current, &vr_type_list);
                continue;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    value = json_read_number(s, &vstr);
                    break;
                }
                json_syntax_error();
        }
        if (current == VR_OBJ_NULL) {
            result = value;
        } else if (!current_is_dict) {
            vr_obj_list_append(current, value);
        } else if (pending_key == VR_OBJ_NULL) {
            pending_key = value;
        } else {
            vr_obj_dict_store(current, pending_key, value);
            pending_key = VR_OBJ_NULL;
        }
    }
    if (whole_input) {
        for (;;) {
            if (s->at_end) {
                break;
            }
            if (!unichar_isspace(s->cur)) {
                json_syntax_error();
            }
            json_next(s);
        }
    }
    vstr_clear(&vstr);
    return result;
}

vr_obj_t json_load(vr_obj_t stream_obj) {
    json_stream_t s = {};
    s.stream_obj = stream_obj;
    s.stream = vr_get_stream(stream_obj);
    if (s.stream == nullptr || s.stream->read == nullptr) {
        s.stream = nullptr;
        vr_load_method(stream_obj, VR_QSTR_readinto, s.python_readinto);
        s.python_readinto[2] = vr_obj_new_bytearray_of_zeros(SCRATCH_SIZE);
    }
    return json_parse(&s, false);
}
VR_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

vr_obj_t json_loads(vr_obj_t data) {
    vr_buffer_info_t info;
    vr_get_buffer_raise(data, &info, VR_BUFFER_READ);
    json_stream_t s = {};
    s.mem = (const byte *)info.buf;
    s.mem_len = info.len;
    return json_parse(&s, true);
}
VR_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

const vr_rom_map_elem_t json_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_json)},
    {VR_ROM_QSTR(VR_QSTR_dump), VR_ROM_PTR(&json_dump_obj)},
    {VR_ROM_QSTR(VR_QSTR_dumps), VR_ROM_PTR(&json_dumps_obj)},
    {VR_ROM_QSTR(VR_QSTR_load), VR_ROM_PTR(&json_load_obj)},
    {VR_ROM_QSTR(VR_QSTR_loads), VR_ROM_PTR(&json_loads_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(json_globals, json_globals_table);

const vr_obj_module_t vr_module_json = {{&vr_type_module}, (vr_obj_dict_t *)&json_globals};
