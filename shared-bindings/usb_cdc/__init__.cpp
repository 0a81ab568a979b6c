// The usb_cdc module: which CDC functions the USB set-up after boot.py
// creates, and its channels ("Kestrel Console", "Kestrel Data") as streams.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"

// One object per CDC channel; each keeps its own timeouts (seconds as set
// by the program; negative: no limit, read back as None).
struct usb_cdc_serial_obj_t {
    vr_obj_base_t base;
    bool is_data;
    vr_float_t timeout;
    vr_float_t write_timeout;
};
// Declared ahead because the two channel objects need its address, while its definition needs the
// functions in between.
extern const vr_obj_type_t usb_cdc_serial_type;
// Both channels are static objects, so they exist before the interpreter starts and do not depend
// on the garbage collector. The -1 values mean no limit.
static usb_cdc_serial_obj_t usb_cdc_console_obj = {{&usb_cdc_serial_type}, false, -1, -1};
static usb_cdc_serial_obj_t usb_cdc_data_obj = {{&usb_cdc_serial_type}, true, -1, -1};

static usb_cdc_serial_obj_t *as_serial(vr_obj_t o) { return VR_OBJ_CAST(usb_cdc_serial_obj_t, o); }

static uint32_t channel_available(const usb_cdc_serial_obj_t *self) {
    return self->is_data ? serial_data_bytes_available() : serial_bytes_available();
}

// Fills the buffer byte by byte, waiting when the queue is empty. The wait starts afresh for each
// byte, so reading 3 bytes with a timeout of 1 can take almost 3 seconds. On timeout the bytes
// read so far are returned, possibly none, and no error is set.
static vr_uint_t serial_stream_read(vr_obj_t self_in, void *buf, vr_uint_t size, int *errcode) {
    (void)errcode;
    usb_cdc_serial_obj_t *self = as_serial(self_in);
    uint8_t *out = (uint8_t *)buf;
    vr_uint_t n = 0;
    while (n < size) {
        uint64_t start = supervisor_ticks_ms64();
        while (channel_available(self) == 0) {
            // A timeout of 0 is met at once, so the read takes what is queued and returns. A
            // negative one is never met, and the loop then ends by data arriving or by an
            // exception.
            if (self->timeout >= 0 && supervisor_ticks_ms64() - start >= (uint64_t)(self->timeout * 1000)) {
                return n;
            }
            // The pause avoids a tight spin, and handling pending work lets Ctrl-C break a read
            // that has no limit.
            vr_hal_delay_ms(1);
            vr_handle_pending(true);
        }
        out[n++] = self->is_data ? (uint8_t)serial_data_read() : (uint8_t)serial_read();
    }
    return n;
}

// Reports the full size for both channels, so the stream layer sees no partial write, and sets no
// error code.
static vr_uint_t serial_stream_write(vr_obj_t self_in, const void *buf, vr_uint_t size, int *) {
    if (as_serial(self_in)->is_data) {
        serial_data_write((const uint8_t *)buf, size);
    } else {
        serial_write_substring((const char *)buf, size);
    }
    return size;
}

static vr_uint_t serial_stream_ioctl(vr_obj_t self_in, vr_uint_t request, uintptr_t arg, int *errcode) {
    // Flush succeeds without doing anything, since this object holds no output of its own.
    if (request == VR_STREAM_FLUSH) {
        return 0;
    }
    if (request == VR_STREAM_POLL) {
        // Readable (1) when bytes are queued; always writable (4).
        uintptr_t ret = arg & 4;
        if ((arg & 1) && channel_available(as_serial(self_in)) > 0) {
            ret |= 1;
        }
        return (vr_uint_t)ret;
    }
    *errcode = VR_EINVAL;
    return VR_STREAM_ERROR;
}

static const vr_stream_p_t serial_stream_p = {0, serial_stream_read, serial_stream_write, serial_stream_ioctl, 0, 0, 0, 0};

// Drops the input queued for this object's channel and leaves the other one alone.
static vr_obj_t serial_reset_input_buffer(vr_obj_t self) {
    if (as_serial(self)->is_data) {
        serial_data_reset_input();
    } else {
        serial_reset_input();
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

// Accepted without effect, in line with out_waiting, which reads as 0.
static vr_obj_t serial_reset_output_buffer(vr_obj_t) { return vr_const_none; }
static VR_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

// The reverse of timeout_from: a negative stored value reads back as None, while 0 stays 0.0.
static vr_obj_t timeout_obj(vr_float_t t) { return t < 0 ? vr_const_none : vr_obj_new_float(t); }

// Turns None into the internal -1. A negative number from the program is refused, so it cannot be
// mistaken for that marker.
static vr_float_t timeout_from(vr_obj_t v) {
    if (v == vr_const_none) {
        return -1;
    }
    vr_float_t t = vr_obj_get_float(v);
    if (t < 0) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be >= 0"), VR_QSTR_timeout);
    }
    return t;
}

// Serves loads and stores through dest. A load arrives with dest[0] null and puts its result
// there. A store arrives with the sentinel in dest[0] and the value in dest[1], and sets dest[0]
// to null to report success. A case that leaves dest unchanged, such as a delete or a store to a
// read-only name, makes the runtime raise AttributeError.
static void serial_attr(vr_obj_t self, qstr attr, vr_obj_t *dest) {
    usb_cdc_serial_obj_t *ser = as_serial(self);
    if (dest[0] == VR_OBJ_NULL) {
        if (attr == VR_QSTR_connected) {
            dest[0] = VR_OBJ_NEW_BOOL(ser->is_data ? serial_data_connected() : serial_connected());
        } else if (attr == VR_QSTR_in_waiting) {
            dest[0] = vr_obj_new_int_from_uint(channel_available(ser));
        } else if (attr == VR_QSTR_out_waiting) {
            dest[0] = vr_obj_new_int(0);
        } else if (attr == VR_QSTR_timeout) {
            dest[0] = timeout_obj(ser->timeout);
        } else if (attr == VR_QSTR_write_timeout) {
            dest[0] = timeout_obj(ser->write_timeout);
        } else {
            // Methods from the locals table.
            dest[1] = VR_OBJ_SENTINEL;
        }
        return;
    }
    if (dest[0] == VR_OBJ_SENTINEL && dest[1] != VR_OBJ_NULL) {
        if (attr == VR_QSTR_timeout) {
            // If the conversion raises, the assignment does not happen and the old timeout stays.
            ser->timeout = timeout_from(dest[1]);
            dest[0] = VR_OBJ_NULL;
        } else if (attr == VR_QSTR_write_timeout) {
            ser->write_timeout = timeout_from(dest[1]);
            dest[0] = VR_OBJ_NULL;
        }
    }
}

static const vr_rom_map_elem_t serial_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_flush), VR_ROM_PTR(&vr_stream_flush_obj)},
    {VR_ROM_QSTR(VR_QSTR_read), VR_ROM_PTR(&vr_stream_read_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&vr_stream_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_readline), VR_ROM_PTR(&vr_stream_unbuffered_readline_obj)},
    {VR_ROM_QSTR(VR_QSTR_readlines), VR_ROM_PTR(&vr_stream_unbuffered_readlines_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_reset_input_buffer), VR_ROM_PTR(&serial_reset_input_buffer_obj)},
    {VR_ROM_QSTR(VR_QSTR_reset_output_buffer), VR_ROM_PTR(&serial_reset_output_buffer_obj)},
};
static VR_DEFINE_CONST_DICT(serial_locals, serial_locals_table);

// The attr handler is asked first; the locals table is searched only when it puts the sentinel in
// dest[1].
VR_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, VR_QSTR_Serial, VR_TYPE_FLAG_NONE,
    attr, serial_attr,
    protocol, &serial_stream_p,
    locals_dict, &serial_locals);

// Just records the choice in two flags; no channel is created here. Both flags are set on each
// call, so an omitted argument means its default and not the current state: enable(data=True) also
// turns the console on.
static vr_obj_t usb_cdc_enable(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_console, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = true}},
        {VR_QSTR_data, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    // The indices 0 and 1 follow the rows of allowed, console and then data.
    vr_arg_val_t args[2];
    vr_arg_parse_all(n_args, pos_args, kw_args, 2, allowed, args);
    usb_cdc_console_is_enabled = args[0].u_bool;
    usb_cdc_data_is_enabled = args[1].u_bool;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

static vr_obj_t usb_cdc_disable(void) {
    usb_cdc_console_is_enabled = false;
    usb_cdc_data_is_enabled = false;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

// Writable: the USB set-up stores the channels it created into console and data.
static vr_rom_map_elem_t usb_cdc_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_usb_cdc)},
    {VR_ROM_QSTR(VR_QSTR_Serial), VR_ROM_PTR(&usb_cdc_serial_type)},
    {VR_ROM_QSTR(VR_QSTR_disable), VR_ROM_PTR(&usb_cdc_disable_obj)},
    {VR_ROM_QSTR(VR_QSTR_enable), VR_ROM_PTR(&usb_cdc_enable_obj)},
    {VR_ROM_QSTR(VR_QSTR_console), VR_ROM_NONE},
    {VR_ROM_QSTR(VR_QSTR_data), VR_ROM_NONE},
};
// These two must match the row positions in the table above, counted from 0. Adding or moving a
// row before them means changing them too, or usb_cdc_set_channels would overwrite the wrong
// entry.
constexpr size_t USB_CDC_CONSOLE_INDEX = 4;
constexpr size_t USB_CDC_DATA_INDEX = 5;
// Written out by hand because the table must stay writable, which a constant dictionary would not
// allow. is_fixed keeps the map from growing beyond its static table, and is_ordered makes lookups
// scan the rows in turn, as they are not placed by hash.
static vr_obj_dict_t usb_cdc_globals = {
    .base = {&vr_type_dict},
    .map = {
        .all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1,
        .used = VR_ARRAY_SIZE(usb_cdc_globals_table), .alloc = VR_ARRAY_SIZE(usb_cdc_globals_table),
        .table = (vr_map_elem_t *)usb_cdc_globals_table,
    },
};

// Writes both entries each time, so a channel that is no longer present goes back to None.
// Programs can therefore test usb_cdc.data against None before using it.
void usb_cdc_set_channels(bool console, bool data) {
    usb_cdc_globals_table[USB_CDC_CONSOLE_INDEX].value = console ? VR_ROM_PTR(&usb_cdc_console_obj) : VR_ROM_NONE;
    usb_cdc_globals_table[USB_CDC_DATA_INDEX].value = data ? VR_ROM_PTR(&usb_cdc_data_obj) : VR_ROM_NONE;
}

const vr_obj_module_t vr_module_usb_cdc = {{&vr_type_module}, &usb_cdc_globals};
