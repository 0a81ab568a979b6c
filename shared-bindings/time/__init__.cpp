// The time module: the monotonic clock, sleep, and calendar conversion (the
// board has no clock of the day, so time() and localtime() need a value).
#include "shared-bindings/time/__init__.h"

#include "py/gc.h"
#include "py/objmodule.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "shared-bindings/time/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// The struct_time type is made on first use in each interpreter run.
static const vr_obj_type_t *struct_time_type;
// Reports the cached type to the garbage collector, which keeps it alive even when no Python
// object refers to it.
static void collect_struct_time(void) { gc_collect_ptr((void *)struct_time_type); }
static gc_root_hook_t struct_time_root = {nullptr, collect_struct_time};

// Must run when the heap is discarded, or the pointer would lead into memory of the finished run.
// The next use then builds a new type.
void time_module_reset(void) { struct_time_type = nullptr; }

static const vr_obj_type_t *get_struct_time_type(void) {
    if (struct_time_type == nullptr) {
        gc_register_root_hook(&struct_time_root);
        // This order fixes the index of each field; time_localtime fills its array and time_mktime
        // reads its items by the same positions.
        const vr_obj_t fields[] = {
            VR_OBJ_NEW_QSTR(VR_QSTR_tm_year), VR_OBJ_NEW_QSTR(VR_QSTR_tm_mon), VR_OBJ_NEW_QSTR(VR_QSTR_tm_mday),
            VR_OBJ_NEW_QSTR(VR_QSTR_tm_hour), VR_OBJ_NEW_QSTR(VR_QSTR_tm_min), VR_OBJ_NEW_QSTR(VR_QSTR_tm_sec),
            VR_OBJ_NEW_QSTR(VR_QSTR_tm_wday), VR_OBJ_NEW_QSTR(VR_QSTR_tm_yday), VR_OBJ_NEW_QSTR(VR_QSTR_tm_isdst),
        };
        struct_time_type = vr_obj_new_namedtuple_type(VR_QSTR_struct_time, 9, fields);
    }
    return struct_time_type;
}

// Calls the type as Python code would, with nine positional arguments and no keywords. The values
// themselves are not checked here.
static vr_obj_t new_struct_time(const vr_obj_t items[9]) {
    return vr_call_function_n_kw(VR_OBJ_FROM_PTR(get_struct_time_type()), 9, 0, items);
}

// The division is done in double and narrowed at the end, so just the result is rounded to the
// precision of vr_float_t.
static vr_obj_t time_monotonic(void) {
    return vr_obj_new_float((vr_float_t)((double)supervisor_ticks_ms64() / 1000.0));
}
static VR_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static vr_obj_t time_monotonic_ns(void) {
    uint8_t sub = 0;
    uint64_t raw = port_get_raw_ticks(&sub);
    // A raw tick counts as 1/1024 s, or 976562.5 ns, written as 1953125 / 2 to stay in integers:
    // 1024 ticks give exactly 1000000000. Multiplying first keeps the half. Each sub-tick adds
    // 30518 ns, which is 1/32768 s rounded up.
    uint64_t ns = raw * 1953125 / 2 + (uint64_t)sub * 30518;
    return vr_obj_new_int_from_ll((long long)ns);
}
static VR_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static vr_obj_t time_sleep(vr_obj_t seconds_o) {
    // In double precision: single precision would round long sleeps.
    double seconds = vr_obj_is_int(seconds_o) ? (double)vr_obj_get_int(seconds_o) : (double)vr_obj_get_float(seconds_o);
    // Adding 0.5 makes the later cast round to the nearest millisecond: 0.0016 s becomes 2.1 and
    // sleeps 2 ms. The sign test sees the rounded value, so -0.001 gives -0.5 and raises.
    double ms = seconds * 1000.0 + 0.5;
    if (ms < 0) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be >= 0"), VR_QSTR_seconds);
    }
    vr_hal_delay_ms((uint64_t)ms);
    // Handles what became pending during the delay; with true, a waiting exception such as
    // KeyboardInterrupt is raised here.
    vr_handle_pending(true);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

static vr_obj_t time_struct_time(vr_obj_t seq) {
    size_t len;
    vr_obj_t *items;
    vr_obj_get_array(seq, &len, &items);
    if (len != 9) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be of length %d"), VR_QSTR_value, 9);
    }
    return new_struct_time(items);
}
static VR_DEFINE_CONST_FUN_OBJ_1(time_struct_time_obj, time_struct_time);

static vr_obj_t time_localtime(size_t n_args, const vr_obj_t *args) {
    if (n_args == 0 || args[0] == vr_const_none) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("RTC is not supported on this board"));
    }
    // Seconds up to the end of 2099 need all 32 bits, unsigned.
    double secs;
    // Three routes to a double: small integers directly, larger ones through an unsigned
    // conversion because timestamps may exceed the signed 32-bit range, and the rest as floats
    // with the fraction cut off.
    if (VR_OBJ_IS_SMALL_INT(args[0])) {
        secs = (double)VR_OBJ_SMALL_INT_VALUE(args[0]);
    } else if (vr_obj_is_int(args[0])) {
        secs = (double)vr_obj_int_get_uint_checked(args[0]);
    } else {
        secs = (double)(int64_t)(double)vr_obj_get_float(args[0]);
    }
    // 946684800 is 2000-01-01 00:00:00, the earliest time accepted, which agrees with the year
    // limit in time_mktime. The upper limit is the largest uint32_t, so the cast below cannot
    // wrap.
    if (secs <= 946684799.0 || secs > 4294967295.0) {
        vr_raise_msg(&vr_type_OverflowError, VR_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time((uint32_t)secs, &tm);
    // The last item is tm_isdst; -1 means that daylight saving is unknown.
    const vr_obj_t items[9] = {vr_obj_new_int(tm.tm_year), vr_obj_new_int(tm.tm_mon), vr_obj_new_int(tm.tm_mday),
        vr_obj_new_int(tm.tm_hour), vr_obj_new_int(tm.tm_min), vr_obj_new_int(tm.tm_sec), vr_obj_new_int(tm.tm_wday),
        vr_obj_new_int(tm.tm_yday), vr_obj_new_int(-1)};
    return new_struct_time(items);
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static vr_obj_t time_mktime(vr_obj_t t) {
    // Compares with the cached pointer without creating the type: while it is null no struct_time
    // can exist, so nothing is wrongly refused.
    if (!vr_obj_is_type(t, &vr_type_tuple) && vr_obj_get_type(t) != struct_time_type) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("Expected tuple or struct_time for %q"), VR_QSTR_value);
    }
    size_t len;
    vr_obj_t *items;
    vr_obj_tuple_get(t, &len, &items);
    if (len != 9) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9, (int)len);
    }
    // The limit also rejects negative years before the cast to unsigned.
    vr_int_t year = vr_obj_get_int(items[0]);
    if (year < 2000) {
        vr_raise_msg_varg(&vr_type_OverflowError, VR_ERROR_TEXT("%q out of range"), VR_QSTR_tm_year);
    }
    // Month to second may be out of range, as they are normalised by the callee. Weekday, day of
    // the year and tm_isdst are ignored, though the tuple must contain them.
    return vr_obj_new_int_from_uint(timeutils_mktime_1970((uint32_t)year, vr_obj_get_int(items[1]),
        vr_obj_get_int(items[2]), vr_obj_get_int(items[3]), vr_obj_get_int(items[4]), vr_obj_get_int(items[5])));
}
static VR_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

// Raises on each call, so a program gets a clear RuntimeError rather than a missing attribute.
static vr_obj_t time_time(void) { vr_raise_RuntimeError(VR_ERROR_TEXT("RTC is not supported on this board")); }
static VR_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

static const vr_rom_map_elem_t time_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_time)},
    {VR_ROM_QSTR(VR_QSTR_monotonic), VR_ROM_PTR(&time_monotonic_obj)},
    {VR_ROM_QSTR(VR_QSTR_sleep), VR_ROM_PTR(&time_sleep_obj)},
    {VR_ROM_QSTR(VR_QSTR_struct_time), VR_ROM_PTR(&time_struct_time_obj)},
    {VR_ROM_QSTR(VR_QSTR_localtime), VR_ROM_PTR(&time_localtime_obj)},
    {VR_ROM_QSTR(VR_QSTR_mktime), VR_ROM_PTR(&time_mktime_obj)},
    {VR_ROM_QSTR(VR_QSTR_time), VR_ROM_PTR(&time_time_obj)},
    {VR_ROM_QSTR(VR_QSTR_monotonic_ns), VR_ROM_PTR(&time_monotonic_ns_obj)},
};
static VR_DEFINE_CONST_DICT(time_globals, time_globals_table);

const vr_obj_module_t vr_module_time = {{&vr_type_module}, (vr_obj_dict_t *)&time_globals};
