// RTOS error numbers as OSError. Kept apart from the rest of the port so that
// code which never raises links without the interpreter.
#include "supervisor/port.h"

#include "py/runtime.h"
#include "rtos/zephyr_shim.h"

namespace {

struct error_name_t {
    int err;
    const char *name;
};

// The errors the RTOS drivers and USB stack are known to return.
const error_name_t error_names[] = {
    {-ZEPHYR_ENOTSUP, "ENOTSUP"},
    {-ZEPHYR_ENOTCONN, "ENOTCONN"},
    {-ZEPHYR_EISCONN, "EISCONN"},
    {-ZEPHYR_ENETRESET, "ENETRESET"},
    {-ZEPHYR_EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {-ZEPHYR_EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {-ZEPHYR_EMSGSIZE, "EMSGSIZE"},
    {-ZEPHYR_EDESTADDRREQ, "EDESTADDRREQ"},
    {-ZEPHYR_EALREADY, "EALREADY"},
    {-ZEPHYR_EADDRINUSE, "EADDRINUSE"},
    {-ZEPHYR_ENOSYS, "ENOSYS"},
    {-ZEPHYR_EINVAL, "EINVAL"},
    {-ZEPHYR_EIO, "EIO"},
};

}  // namespace

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *name = nullptr;
    for (const error_name_t &e : error_names) {
        if (e.err == err) {
            name = e.name;
            break;
        }
    }
    if (name) {
        printk("%s\n", name);
    } else {
        printk("Zephyr error %d\n", err);
    }
    vr_raise_OSError(err < 0 ? -err : err);
}
