/*
 * Encodes Python objects as MessagePack onto a stream and decodes them again, one object per call.
 * Packing walks the object recursively and writes each header and payload straight to the stream,
 * so an error part way leaves the bytes already written there. Unpacking reads a lead byte, lets
 * its value choose what follows, and recurses for arrays and maps. Both directions pass down a
 * pointer to one small stream record made by the entry point. Lengths claimed by the input reserve
 * no more than small fixed amounts in advance.
 */
#include "shared-module/msgpack/__init__.h"

#include <cstring>

#include "py/misc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/struct/binary.h"

namespace {

// errcode is scratch space for a single call: it is cleared before a read or write and looked at
// straight after.
struct msgpack_stream_t {
    vr_obj_t stream_obj;
    vr_uint_t (*read)(vr_obj_t obj, void *buf, vr_uint_t size, int *errcode);
    vr_uint_t (*write)(vr_obj_t obj, const void *buf, vr_uint_t size, int *errcode);
    int errcode;
};

msgpack_stream_t get_stream(vr_obj_t stream_obj, int flags) {
    const vr_stream_p_t *proto = vr_get_stream_raise(stream_obj, flags);
    return msgpack_stream_t{stream_obj, proto->read, proto->write, 0};
}

[[noreturn]] void raise_short_read() { vr_raise_ValueError(VR_ERROR_TEXT("short read")); }

// ---- writing ----

void write_bytes(msgpack_stream_t *s, const void *buf, size_t len) {
    const byte *p = (const byte *)buf;
    while (len > 0) {
        // The test below treats a non-zero code as failure even when the count looks valid, so a
        // value left by an earlier call would raise by mistake.
        s->errcode = 0;
        vr_uint_t n = s->write(s->stream_obj, p, (vr_uint_t)len, &s->errcode);
        if (n == VR_STREAM_ERROR || s->errcode != 0) {
            vr_raise_OSError(s->errcode);
        }
        // A stream that accepts nothing would keep this loop running for ever. A partial write is
        // fine: with 10 bytes to go and 4 accepted, the next turn offers the other 6.
        if (n == 0) {
            vr_raise_obj(vr_obj_new_exception(&vr_type_EOFError));
        }
        p += n;
        len -= n;
    }
}

void write1(msgpack_stream_t *s, byte b) { write_bytes(s, &b, 1); }

// A lead byte followed by a big-endian number of n bytes.
void write_lead_be(msgpack_stream_t *s, byte lead, uint64_t v, size_t n) {
    // Room for the lead and eight number bytes, so n must not exceed 8.
    byte buf[9];
    buf[0] = lead;
    for (size_t i = 0; i < n; ++i) {
        // Fills from the end: for v = 0x1234 and n = 2, buf[2] gets 0x34 and then buf[1] gets
        // 0x12. Bits above n bytes are dropped, which lets pack_int pass sign-extended negatives.
        buf[n - i] = (byte)(v >> (8 * i));
    }
    write_bytes(s, buf, n + 1);
}

// Length headers with 8/16/32-bit forms starting at lead8 (str, bin and ext
// share the thresholds).
void write_size(msgpack_stream_t *s, byte lead8, size_t len) {
    // With lead8 0xD9, a length of 200 gives D9 C8 and 300 gives DA 01 2C.
    if (len < 256) {
        write_lead_be(s, lead8, len, 1);
    } else if (len <= 0xFFFF) {
        write_lead_be(s, (byte)(lead8 + 1), len, 2);
    } else {
        write_lead_be(s, (byte)(lead8 + 2), len, 4);
    }
}

// Array and map headers: fix form below 16, then 16- and 32-bit counts.
void write_count(msgpack_stream_t *s, byte fix, byte lead16, size_t n) {
    // The count shares a byte with the prefix, whose low four bits must be clear: 3 items with
    // 0x90 give 0x93.
    if (n < 16) {
        write1(s, (byte)(fix | n));
    } else if (n <= 0xFFFF) {
        write_lead_be(s, lead16, n, 2);
    } else {
        write_lead_be(s, (byte)(lead16 + 1), n, 4);
    }
}

void pack(msgpack_stream_t *s, vr_obj_t obj, vr_obj_t default_handler);

// Takes the first signed form whose range holds x; -200 misses the 8-bit range and goes out as D1
// FF 38.
void pack_int(msgpack_stream_t *s, vr_int_t x) {
    if (x >= -31 && x <= 127) {
        write1(s, (byte)x);
    } else if (x >= -128 && x <= 127) {
        write_lead_be(s, 0xD0, (uint64_t)x, 1);
    } else if (x >= -32768 && x <= 32767) {
        write_lead_be(s, 0xD1, (uint64_t)x, 2);
    } else {
        write_lead_be(s, 0xD2, (uint64_t)x, 4);
    }
}

// Payloads of 1, 2, 4, 8 or 16 bytes have a lead byte that implies the length; others carry an
// explicit size before the type code. With code 5, a 4-byte payload starts D6 05 and a 3-byte one
// C7 03 05.
void pack_ext(msgpack_stream_t *s, const mod_msgpack_extype_obj_t *ext) {
    vr_buffer_info_t info;
    vr_get_buffer_raise(ext->data, &info, VR_BUFFER_READ);
    // Keeps the low eight bits, so -1 goes out as FF and read_ext gets -1 back.
    byte code = (byte)ext->code;
    switch (info.len) {
        case 0: { byte h[3] = {0xC7, 0, code}; write_bytes(s, h, 3); break; }
        case 1: write_lead_be(s, 0xD4, code, 1); break;
        case 2: write_lead_be(s, 0xD5, code, 1); break;
        case 4: write_lead_be(s, 0xD6, code, 1); break;
        case 8: write_lead_be(s, 0xD7, code, 1); break;
        case 16: write_lead_be(s, 0xD8, code, 1); break;
        default:
            write_size(s, 0xC7, info.len);
            write1(s, code);
            break;
    }
    write_bytes(s, info.buf, info.len);
}

// Dispatches on the type of obj and calls itself for items, keys and values, handing
// default_handler down the structure. Bytes-like objects have no test of their own; the buffer
// lookup finds them once the named types are ruled out.
void pack(msgpack_stream_t *s, vr_obj_t obj, vr_obj_t default_handler) {
    // A hostile or cyclic structure must raise, not exhaust the C stack.
    vr_cstack_check();
    if (VR_OBJ_IS_SMALL_INT(obj)) {
        pack_int(s, VR_OBJ_SMALL_INT_VALUE(obj));
    } else if (vr_obj_is_str(obj)) {
        GET_STR_DATA_LEN(obj, data, len);
        if (len <= 31) {
            write1(s, (byte)(0xA0 | len));
        } else {
            write_size(s, 0xD9, len);
        }
        write_bytes(s, data, len);
    } else if (vr_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        pack_ext(s, VR_OBJ_CAST(mod_msgpack_extype_obj_t, obj));
    } else if (vr_obj_is_type(obj, &vr_type_tuple) || vr_obj_is_type(obj, &vr_type_list)) {
        size_t len;
        vr_obj_t *items;
        vr_obj_get_array(obj, &len, &items);
        write_count(s, 0x90, 0xDC, len);
        // Re-read the items each time: a default handler may change the list.
        for (size_t i = 0; i < len; ++i) {
            vr_obj_get_array(obj, &len, &items);
            // The header has already promised a count, so a list that has become too short for
            // index i raises instead of being read past its end.
            if (i >= len) {
                vr_raise_RuntimeError(VR_ERROR_TEXT("list changed size during iteration"));
            }
            pack(s, items[i], default_handler);
        }
    } else if (vr_obj_is_float(obj)) {
        // Floats use the 32-bit form: 1.0 becomes CA 3F 80 00 00. The bit cast keeps the raw
        // pattern, where a plain conversion would yield the integer 1.
        float f = vr_obj_float_get(obj);
        write_lead_be(s, 0xCA, __builtin_bit_cast(uint32_t, f), 4);
    } else if (vr_obj_is_type(obj, &vr_type_dict)) {
        vr_map_t *map = vr_obj_dict_get_map(obj);
        size_t used = map->used;
        write_count(s, 0x80, 0xDE, used);
        size_t done = 0;
        for (size_t i = 0; i < map->alloc && done < used; ++i) {
            if (!VR_MAP_SLOT_IS_FILLED(map, i)) {
                continue;
            }
            // The entry is copied so that the value packed belongs to the key just packed, even if
            // a default handler changes the table in between.
            vr_map_elem_t e = map->table[i];
            pack(s, e.key, default_handler);
            pack(s, e.value, default_handler);
            ++done;
        }
        if (done != used) {
            vr_raise_RuntimeError(VR_ERROR_TEXT("dict changed size during iteration"));
        }
    } else if (obj == vr_const_none) {
        write1(s, 0xC0);
    } else if (obj == vr_const_false) {
        write1(s, 0xC2);
    } else if (obj == vr_const_true) {
        write1(s, 0xC3);
    } else {
        vr_buffer_info_t info;
        if (vr_get_buffer(obj, &info, VR_BUFFER_READ)) {
            write_size(s, 0xC4, info.len);
            write_bytes(s, info.buf, info.len);
        } else if (default_handler == vr_const_none) {
            vr_raise_ValueError(VR_ERROR_TEXT("no default handler"));
        } else {
            // The handler's result is packed without a handler, so a result that still holds an
            // unsupported object raises ValueError instead of calling the handler again.
            pack(s, vr_call_function_1(default_handler, obj), vr_const_none);
        }
    }
}

// ---- reading ----

// Exactly len bytes: EOFError when the stream has ended before the first byte,
// ValueError when it ends part way.
void read_bytes(msgpack_stream_t *s, void *buf, size_t len) {
    byte *p = (byte *)buf;
    size_t done = 0;
    while (done < len) {
        s->errcode = 0;
        vr_uint_t n = s->read(s->stream_obj, p + done, (vr_uint_t)(len - done), &s->errcode);
        if (n == VR_STREAM_ERROR || s->errcode != 0) {
            vr_raise_OSError(s->errcode);
        }
        if (n == 0) {
            if (done == 0) {
                vr_raise_obj(vr_obj_new_exception(&vr_type_EOFError));
            }
            raise_short_read();
        }
        if (n > len - done) {
            n = (vr_uint_t)(len - done);  // a reader that claims more than asked for
        }
        done += n;
    }
}

// Inside an object a missing byte is a truncated object, not the end of the stream.
void read_more(msgpack_stream_t *s, void *buf, size_t len) {
    nlr_buf_t nlr;
    // nlr_push returns 0 at first and non-zero when an exception lands here, so the pop belongs to
    // the normal path alone. Exceptions other than EOFError are passed on unchanged.
    if (nlr_push(&nlr) == 0) {
        read_bytes(s, buf, len);
        nlr_pop();
    } else {
        if (vr_obj_exception_match(VR_OBJ_FROM_PTR(nlr.ret_val), &vr_type_EOFError)) {
            raise_short_read();
        }
        nlr_jump(nlr.ret_val);
    }
}

// n must be at most 8, the size of buf. Bytes 01 2C are folded in as 0x01 and then 0x012C, which
// is 300.
uint64_t read_be(msgpack_stream_t *s, size_t n) {
    byte buf[8];
    read_more(s, buf, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | buf[i];
    }
    return v;
}

// A payload of a claimed length, read in chunks of at most 256 bytes so that
// a length the stream does not deliver fails on the short read instead of
// first allocating the claimed size.
void read_payload(msgpack_stream_t *s, vstr_t *vstr, size_t len) {
    while (len > 0) {
        // A length of 600 is read as 256, 256 and 88 bytes. dst is fetched for each chunk because
        // growing the vstr can move its buffer.
        size_t n = len < 256 ? len : 256;
        char *dst = vstr_add_len(vstr, n);
        read_more(s, dst, n);
        len -= n;
    }
}

vr_obj_t read_str(msgpack_stream_t *s, size_t len) {
    vstr_t vstr;
    vstr_init(&vstr, len < 256 ? len : 256);
    read_payload(s, &vstr, len);
    vr_obj_t o = vr_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return o;
}

// The vstr is handed over to the new bytes object, so it is not cleared here as it is in read_str.
vr_obj_t read_bin(msgpack_stream_t *s, size_t len) {
    vstr_t vstr;
    vstr_init(&vstr, len < 256 ? len : 256);
    read_payload(s, &vstr, len);
    return vr_obj_new_bytes_from_vstr(&vstr);
}

vr_obj_t unpack(msgpack_stream_t *s, vr_obj_t ext_hook, bool use_list);
vr_obj_t unpack_lead(msgpack_stream_t *s, byte n, vr_obj_t ext_hook, bool use_list);

vr_obj_t read_array(msgpack_stream_t *s, size_t n, vr_obj_t ext_hook, bool use_list) {
    // Built up item by item: the claimed count allocates nothing in advance.
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; ++i) {
        vr_obj_list_append(list, unpack(s, ext_hook, use_list));
    }
    // use_list is also passed down to the items, so nested arrays come back as the same type as
    // the outer one.
    if (use_list) {
        return list;
    }
    size_t len;
    vr_obj_t *items;
    vr_obj_list_get(list, &len, &items);
    return vr_obj_new_tuple(len, items);
}

vr_obj_t read_map(msgpack_stream_t *s, size_t n, vr_obj_t ext_hook, bool use_list) {
    // The claimed count is a size hint capped at 16; the dict grows as entries really arrive.
    vr_obj_t dict = vr_obj_new_dict(n < 16 ? n : 16);
    for (size_t i = 0; i < n; ++i) {
        // Key and value are read in separate statements because C++ does not fix the order in
        // which call arguments are evaluated. A repeated key ends up with its last value.
        vr_obj_t key = unpack(s, ext_hook, use_list);
        vr_obj_t value = unpack(s, ext_hook, use_list);
        vr_obj_dict_store(dict, key, value);
    }
    return dict;
}

vr_obj_t read_ext(msgpack_stream_t *s, size_t len, vr_obj_t ext_hook) {
    // The type code comes before the payload and is signed: FF is -1.
    int32_t code = (int8_t)read_be(s, 1);
    vr_obj_t data = read_bin(s, len);
    if (ext_hook != vr_const_none) {
        return vr_call_function_2(ext_hook, VR_OBJ_NEW_SMALL_INT(code), data);
    }
    return mod_msgpack_exttype_new(code, data);
}

// Reads a nested object. Each level of nesting passes through here, so the stack check bounds the
// depth that input can reach.
vr_obj_t unpack(msgpack_stream_t *s, vr_obj_t ext_hook, bool use_list) {
    vr_cstack_check();
    byte lead;
    read_more(s, &lead, 1);
    return unpack_lead(s, lead, ext_hook, use_list);
}

// Decodes the object whose lead byte n has already been taken from the stream. It is separate from
// unpack because the outermost lead byte has its own end-of-stream rule.
vr_obj_t unpack_lead(msgpack_stream_t *s, byte n, vr_obj_t ext_hook, bool use_list) {
    if (n <= 0x7F || n >= 0xE0) {
        // The byte is its own value: 05 gives 5, E0 gives -32 and FF gives -1.
        return VR_OBJ_NEW_SMALL_INT((int8_t)n);
    }
    if ((n & 0xE0) == 0xA0) {
        return read_str(s, n & 0x1F);
    }
    if ((n & 0xF0) == 0x90) {
        return read_array(s, n & 0x0F, ext_hook, use_list);
    }
    if ((n & 0xF0) == 0x80) {
        return read_map(s, n & 0x0F, ext_hook, use_list);
    }
    switch (n) {
        case 0xC0: return vr_const_none;
        case 0xC2: return vr_const_false;
        case 0xC3: return vr_const_true;
        case 0xC4: case 0xC5: case 0xC6:
            // The offset from the first lead byte gives the width of the length field: C4, C5 and
            // C6 read 1, 2 and 4 bytes.
            return read_bin(s, (size_t)read_be(s, (size_t)1 << (n - 0xC4)));
        case 0xC7: case 0xC8: case 0xC9:
            return read_ext(s, (size_t)read_be(s, (size_t)1 << (n - 0xC7)), ext_hook);
        case 0xCA: {
            uint32_t bits = (uint32_t)read_be(s, 4);
            return vr_obj_new_float(__builtin_bit_cast(float, bits));
        }
        case 0xCB: {
            uint64_t bits = read_be(s, 8);
            return vr_obj_new_float(vr_float_from_double(__builtin_bit_cast(double, bits)));
        }
        case 0xCC: case 0xCD: case 0xCE:
            return vr_obj_new_int_from_ull(read_be(s, (size_t)1 << (n - 0xCC)));
        case 0xCF:
            return vr_obj_new_int_from_ull(read_be(s, 8));
        // Casting to the signed type of the same width restores the sign: after D1, the bytes FF
        // 38 read as 65336 and become -200.
        case 0xD0: return VR_OBJ_NEW_SMALL_INT((int8_t)read_be(s, 1));
        case 0xD1: return VR_OBJ_NEW_SMALL_INT((int16_t)read_be(s, 2));
        case 0xD2: return vr_obj_new_int_from_ll((int32_t)read_be(s, 4));
        case 0xD3: return vr_obj_new_int_from_ll((long long)read_be(s, 8));
        case 0xD4: case 0xD5: case 0xD6: case 0xD7: case 0xD8:
            // Here the shift gives the payload length itself, so D6 means 4 bytes.
            return read_ext(s, (size_t)1 << (n - 0xD4), ext_hook);
        case 0xD9: case 0xDA: case 0xDB:
            return read_str(s, (size_t)read_be(s, (size_t)1 << (n - 0xD9)));
        case 0xDC: case 0xDD:
            // Counts have no 8-bit form, so the widths start at 2: DC reads 2 bytes and DD reads
            // 4.
            return read_array(s, (size_t)read_be(s, (size_t)2 << (n - 0xDC)), ext_hook, use_list);
        case 0xDE: case 0xDF:
            return read_map(s, (size_t)read_be(s, (size_t)2 << (n - 0xDE)), ext_hook, use_list);
        default:
            // 0xC1 is the one lead byte that gets here.
            vr_raise_ValueError(VR_ERROR_TEXT("bad MessagePack lead byte"));
    }
}

}  // namespace

void common_hal_msgpack_pack(vr_obj_t obj, vr_obj_t stream, vr_obj_t default_handler) {
    msgpack_stream_t s = get_stream(stream, VR_STREAM_OP_WRITE);
    pack(&s, obj, default_handler);
}

// Takes no byte beyond the object it returns, so repeated calls read successive objects until
// EOFError marks the end.
vr_obj_t common_hal_msgpack_unpack(vr_obj_t stream, vr_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = get_stream(stream, VR_STREAM_OP_READ);
    vr_cstack_check();
    byte lead;
    // The first byte may meet the end of the stream: that is EOFError.
    read_bytes(&s, &lead, 1);
    return unpack_lead(&s, lead, ext_hook, use_list);
}
