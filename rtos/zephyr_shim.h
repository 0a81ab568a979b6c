// The RTOS operations the firmware calls, under their Zephyr names.
//
// On the board these come from Zephyr; on a PC they come from our own RTOS layer
// (rtos/*.cpp) built over POSIX threads. The firmware includes only this header
// for RTOS services, so it reads the same in both builds. Only what the firmware
// calls is here, with the results its callers rely on: operations return 0 or a
// negative error number from the ZEPHYR_E* table below, never the host's errno.
//
// Everything in this header is plain data the firmware may place in static
// storage; the K_*_DEFINE forms give ready-to-use zero-initialised objects.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// Error numbers as the board's C library defines them. Results of RTOS calls are
// the negatives of these. (Numbers below 35 agree with the host; the network and
// "not supported" numbers above do not, which is why the firmware uses these.)
enum : int {
    ZEPHYR_EPERM = 1,
    ZEPHYR_ENOENT = 2,
    ZEPHYR_EINTR = 4,
    ZEPHYR_EIO = 5,
    ZEPHYR_ENXIO = 6,
    ZEPHYR_E2BIG = 7,
    ZEPHYR_EBADF = 9,
    ZEPHYR_EAGAIN = 11,
    ZEPHYR_ENOMEM = 12,
    ZEPHYR_EACCES = 13,
    ZEPHYR_EFAULT = 14,
    ZEPHYR_EBUSY = 16,
    ZEPHYR_EEXIST = 17,
    ZEPHYR_ENODEV = 19,
    ZEPHYR_ENOTDIR = 20,
    ZEPHYR_EISDIR = 21,
    ZEPHYR_EINVAL = 22,
    ZEPHYR_ENFILE = 23,
    ZEPHYR_EMFILE = 24,
    ZEPHYR_EFBIG = 27,
    ZEPHYR_ENOSPC = 28,
    ZEPHYR_ESPIPE = 29,
    ZEPHYR_EROFS = 30,
    ZEPHYR_EPIPE = 32,
    ZEPHYR_EDOM = 33,
    ZEPHYR_ERANGE = 34,
    ZEPHYR_ENOMSG = 35,
    ZEPHYR_EDEADLK = 45,
    ZEPHYR_ENOLCK = 46,
    ZEPHYR_ENOSYS = 88,
    ZEPHYR_ENOTEMPTY = 90,
    ZEPHYR_ENAMETOOLONG = 91,
    ZEPHYR_EOPNOTSUPP = 95,
    ZEPHYR_ECONNRESET = 104,
    ZEPHYR_ENOBUFS = 105,
    ZEPHYR_EADDRINUSE = 112,
    ZEPHYR_ECONNREFUSED = 111,
    ZEPHYR_EHOSTUNREACH = 118,
    ZEPHYR_EALREADY = 120,
    ZEPHYR_EDESTADDRREQ = 121,
    ZEPHYR_EMSGSIZE = 122,
    ZEPHYR_EPROTONOSUPPORT = 123,
    ZEPHYR_EADDRNOTAVAIL = 125,
    ZEPHYR_ENETRESET = 126,
    ZEPHYR_EISCONN = 127,
    ZEPHYR_ENOTCONN = 128,
    ZEPHYR_ETIMEDOUT = 116,
    ZEPHYR_ENOTSUP = 134,
    ZEPHYR_ECANCELED = 140,
};

// ---------------------------------------------------------------------------
// Time. The kernel counts 10000 ticks per second.
constexpr int64_t CONFIG_SYS_CLOCK_TICKS_PER_SEC = 10000;

typedef int64_t k_ticks_t;
struct k_timeout_t {
    k_ticks_t ticks;  // relative ticks; K_TICKS_FOREVER waits without limit
};
constexpr k_ticks_t K_TICKS_FOREVER = -1;
constexpr k_timeout_t K_NO_WAIT = {0};
constexpr k_timeout_t K_FOREVER = {K_TICKS_FOREVER};
constexpr k_timeout_t K_TICKS(k_ticks_t t) { return {t < 0 ? 0 : t}; }
// Millisecond and microsecond time-outs round up so a wait is never shorter
// than asked.
constexpr k_timeout_t K_MSEC(int64_t ms) {
    return {ms <= 0 ? 0 : (ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999) / 1000};
}
constexpr k_timeout_t K_USEC(int64_t us) {
    return {us <= 0 ? 0 : (us * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999) / 1000000};
}
constexpr k_timeout_t K_SECONDS(int64_t s) { return K_MSEC(s * 1000); }
constexpr bool K_TIMEOUT_EQ(k_timeout_t a, k_timeout_t b) { return a.ticks == b.ticks; }

// An absolute point in time (uptime ticks); UINT64_MAX is "never".
struct k_timepoint_t {
    uint64_t tick;
};

int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);  // milliseconds
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}
inline bool sys_timepoint_expired(k_timepoint_t tp) { return (uint64_t)k_uptime_ticks() >= tp.tick; }
int32_t k_msleep(int32_t ms);
int32_t k_sleep(k_timeout_t timeout);
void k_busy_wait(uint32_t usec);

// ---------------------------------------------------------------------------
// Threads and contexts.
struct k_thread_stack_info {
    uintptr_t start;  // lowest address
    size_t size;
    size_t delta;     // bytes reserved at the top (not usable by the thread)
};
struct k_thread {
    k_thread_stack_info stack_info;
    int prio;
    uint32_t sched_locked;  // nesting of k_sched_lock
};
typedef k_thread *k_tid_t;
k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
void k_yield(void);
// The scheduler lock nests; it keeps other threads from running on the board.
void k_sched_lock(void);
void k_sched_unlock(void);
// True in an interrupt handler (and in timer callbacks, which run from one).
bool k_is_in_isr(void);

// Interrupt masking. irq_lock returns the previous mask state as the key;
// irq_unlock(key) restores it, so only the outermost unlock unmasks.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);

// ---------------------------------------------------------------------------
// Timers. The expiry function runs in timer (interrupt) context.
struct k_timer;
typedef void (*k_timer_expiry_t)(k_timer *timer);
typedef void (*k_timer_stop_t)(k_timer *timer);
struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    void *user_data;
    k_ticks_t period;      // 0: one shot
    uint64_t next_expiry;  // absolute uptime tick of the next expiry
    uint32_t status;       // expiries since the last status read
    bool active;
    k_timer *next_active;  // the RTOS layer's list of running timers
};
#define K_TIMER_DEFINE(name, expiry, stop) k_timer name = {(expiry), (stop), nullptr, 0, 0, 0, false, nullptr}
void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// First expiry after `duration`, then every `period` (K_NO_WAIT: one shot).
void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(k_timer *timer);
uint32_t k_timer_status_get(k_timer *timer);
inline void k_timer_user_data_set(k_timer *timer, void *data) { timer->user_data = data; }
inline void *k_timer_user_data_get(const k_timer *timer) { return timer->user_data; }

// ---------------------------------------------------------------------------
// Events: 32 bits another context sets and a thread waits for.
struct k_event {
    uint32_t events;
};
#define K_EVENT_DEFINE(name) k_event name = {0}
void k_event_init(k_event *event);
uint32_t k_event_post(k_event *event, uint32_t events);
uint32_t k_event_set(k_event *event, uint32_t events);
uint32_t k_event_clear(k_event *event, uint32_t events);
// Waits until any of `events` is set; returns the matching bits (0 on time-out).
// With `reset` true the event's bits are cleared before waiting.
uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
// As k_event_wait, and clears the bits it returns.
uint32_t k_event_wait_safe(k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

// ---------------------------------------------------------------------------
// Mutexes (recursive for the owner), semaphores, one-queue message queues and
// poll signals.
struct k_mutex {
    k_tid_t owner;
    uint32_t lock_count;
};
#define K_MUTEX_DEFINE(name) k_mutex name = {nullptr, 0}
int k_mutex_init(k_mutex *mutex);
int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout);  // 0, -EBUSY (no wait) or -EAGAIN
int k_mutex_unlock(k_mutex *mutex);                     // 0, -EINVAL or -EPERM (not owner)

struct k_sem {
    uint32_t count;
    uint32_t limit;
};
#define K_SEM_DEFINE(name, initial, max) k_sem name = {(initial), (max)}
int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit);
void k_sem_give(k_sem *sem);
int k_sem_take(k_sem *sem, k_timeout_t timeout);  // 0, -EBUSY (no wait) or -EAGAIN
unsigned int k_sem_count_get(k_sem *sem);
void k_sem_reset(k_sem *sem);

struct k_msgq {
    char *buffer_start;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t used_msgs;
    uint32_t read_index;
    uint32_t write_index;
};
#define K_MSGQ_DEFINE(name, size, count, align) \
    static char name##_buf_[(size) * (count)]; \
    k_msgq name = {name##_buf_, (size), (count), 0, 0, 0}
void k_msgq_init(k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0, -ENOMSG (full, no wait) or -EAGAIN (time-out).
int k_msgq_put(k_msgq *msgq, const void *data, k_timeout_t timeout);
// 0, -ENOMSG (empty, no wait) or -EAGAIN (time-out).
int k_msgq_get(k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(k_msgq *msgq, void *data);
void k_msgq_purge(k_msgq *msgq);
uint32_t k_msgq_num_used_get(k_msgq *msgq);
uint32_t k_msgq_num_free_get(k_msgq *msgq);

struct k_poll_signal {
    unsigned int signaled;
    int result;
};
void k_poll_signal_init(k_poll_signal *sig);
void k_poll_signal_reset(k_poll_signal *sig);
void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result);
int k_poll_signal_raise(k_poll_signal *sig, int result);

// ---------------------------------------------------------------------------
// The RTOS heap (the board's C-library arena), the fallback of the port
// allocator. On the board these are the C library's malloc, realloc and free;
// on the PC the arena lies in low memory beside the board's SRAM, so blocks from
// it have 32-bit addresses like everything else the firmware can point to.
void *k_malloc(size_t size);
void *k_realloc(void *ptr, size_t size);
void k_free(void *ptr);
// Bounds of that arena (for the port's "is this block mine" test).
void k_heap_arena_bounds(uintptr_t *start, uintptr_t *end);

// The linker's view of SRAM: the firmware's static RAM ends at
// z_linker_static_ram_end(); the chip's SRAM ends at z_linker_ram_end().
uint8_t *z_linker_static_ram_end(void);
uint8_t *z_linker_ram_end(void);

// ---------------------------------------------------------------------------
// Devices: named, looked up by name, each with its driver's operation table.
struct device_state {
    bool initialized;
    int init_res;  // 0 when the device came up
};
struct device {
    const char *name;
    const void *api;  // the driver's table of operations
    void *data;       // the driver's per-device state
    device_state *state;
};
bool device_is_ready(const device *dev);
const device *device_get_binding(const char *name);

// ---------------------------------------------------------------------------
// Flash and the flash map. Offsets given to flash_area_* are relative to the
// area. NOR semantics: a write can only clear bits; erase sets whole pages to
// the erase value.
struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};
struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};
struct flash_area {
    uint8_t fa_id;
    off_t fa_off;
    size_t fa_size;
    const device *fa_dev;
    const char *fa_label;
};
// The board's partitions.
enum : uint8_t {
    FIXED_PARTITION_ID_code_partition = 0,
    FIXED_PARTITION_ID_nvm_partition = 1,
    FIXED_PARTITION_ID_kestrel_partition = 2,
};
#define FIXED_PARTITION_ID(label) (FIXED_PARTITION_ID_##label)

int flash_read(const device *dev, off_t offset, void *data, size_t len);
int flash_write(const device *dev, off_t offset, const void *data, size_t len);
int flash_erase(const device *dev, off_t offset, size_t size);
const flash_parameters *flash_get_parameters(const device *dev);
int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info);
size_t flash_get_page_count(const device *dev);

// The board's flash chip, defined by each RTOS layer; the partition table
// and the flash_area calls over it are shared (rtos/flash_areas.cpp).
extern const device rtos_flash_device;

int flash_area_open(uint8_t id, const flash_area **fa);
void flash_area_close(const flash_area *fa);
const device *flash_area_get_device(const flash_area *fa);
int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const flash_area *fa, off_t off, size_t len);
uint8_t flash_area_erased_val(const flash_area *fa);

// ---------------------------------------------------------------------------
// Retained memory: a few bytes that survive a reboot (the chip's watchdog
// scratch registers). Lost only at power-off.
constexpr const char *RETAINED_MEM_DEVICE_NAME = "retainedmem";
constexpr size_t RETAINED_MEM_SIZE = 16;
ssize_t retained_mem_size(const device *dev);
int retained_mem_read(const device *dev, off_t offset, uint8_t *buffer, size_t size);
int retained_mem_write(const device *dev, off_t offset, const uint8_t *buffer, size_t size);

// ---------------------------------------------------------------------------
// Identity, random numbers, reboot and diagnostics.
// Copies up to `length` bytes of the device identifier; returns the count
// copied or a negative error.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
int sys_csrand_get(void *dst, size_t len);

enum : int { SYS_REBOOT_WARM = 0, SYS_REBOOT_COLD = 1 };
[[noreturn]] void sys_reboot(int type);

// Diagnostics go to the RTOS log (never to the Python console).
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);
#define LOG_ERR(fmt, ...) printk("<err> " fmt "\n" __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WRN(fmt, ...) printk("<wrn> " fmt "\n" __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INF(fmt, ...) printk("<inf> " fmt "\n" __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DBG(fmt, ...) ((void)0)

// ---------------------------------------------------------------------------
// The application's entry: Zephyr's main() on the board. The RTOS layer calls it
// on the main thread once the platform is up (defined by the supervisor).
int app_main(void);
