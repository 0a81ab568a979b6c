// Port services that meet the interpreter: RTOS error numbers become OSError
// (with the error's name on the RTOS log), and objects are freed wherever
// they live.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "rtos/host.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"

namespace {

// Runs port services with the interpreter up and checks what reaches Python and the host. The
// error tests go through raise_and_catch, which starts the interpreter in board_run, catches what
// is raised and copies type, text and log into an outcome_t, so the checks run after the clean-up.
// The heap test compares the port's largest free block and the collector's block size around each
// free. The sleep test has a host thread play the console interrupt. Each pyexec_vr_start is
// paired with a pyexec_vr_cleanup in the same board_run call.
struct outcome_t {
    const vr_obj_type_t *type;  // null: nothing raised
    std::string text;           // str() of the exception
    std::string log;            // what went to the RTOS log
};

outcome_t raise_and_catch(int err) {
    outcome_t out{nullptr, "", ""};
    FILE *log = tmpfile();
    rtos_host_set_log(log);
    board_run([&] {
        // A failed ASSERT returns from the lambda only, so the function then carries on and
        // reports a null type.
        ASSERT_TRUE(pyexec_vr_start(2048, 16384));
        nlr_buf_t nlr;
        // nlr_push returns 0 at first and non-zero when a raise jumps back here. Only the path
        // without a raise calls nlr_pop, because the jump has already removed the buffer.
        if (nlr_push(&nlr) == 0) {
            raise_zephyr_error(err);
            nlr_pop();
        } else {
            vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
            out.type = vr_obj_get_type(exc);
            vstr_t vstr;
            vr_print_t print;
            vstr_init_print(&vstr, 16, &print);
            vr_obj_print_helper(&print, exc, PRINT_STR);
            // The text must be copied out before vstr_clear and the clean-up release the memory it
            // lies in.
            out.text.assign(vstr.buf, vstr.len);
            vstr_clear(&vstr);
        }
        pyexec_vr_cleanup();
    });
    // The log is detached before the file is read and closed, so that nothing can write to a
    // closed stream.
    rtos_host_set_log(nullptr);
    // The stream stands after the last write; without going back to the start fread would return
    // nothing.
    rewind(log);
    char buf[256];
    size_t n = fread(buf, 1, sizeof(buf), log);
    out.log.assign(buf, n);
    fclose(log);
    return out;
}

TEST(PortZephyrError, NamesKnownErrorsAndRaisesOSError) {
    const struct {
        int err;
        const char *log;
    } cases[] = {
        {-134, "ENOTSUP\n"},         {-128, "ENOTCONN\n"},     {-127, "EISCONN\n"},
        {-126, "ENETRESET\n"},       {-125, "EADDRNOTAVAIL\n"}, {-123, "EPROTONOSUPPORT\n"},
        {-122, "EMSGSIZE\n"},        {-121, "EDESTADDRREQ\n"}, {-120, "EALREADY\n"},
        {-112, "EADDRINUSE\n"},      {-88, "ENOSYS\n"},        {-22, "EINVAL\n"},
        {-5, "EIO\n"},               {-2, "Zephyr error -2\n"}, {-9999, "Zephyr error -9999\n"},
    };
    for (const auto &c : cases) {
        outcome_t o = raise_and_catch(c.err);
        EXPECT_EQ(o.type, &vr_type_OSError) << c.err;
        EXPECT_EQ(o.log, c.log) << c.err;
        // The message carries the positive number: for -134 the text must contain "134".
        EXPECT_NE(o.text.find(std::to_string(-c.err)), std::string::npos) << c.err << ": " << o.text;
    }
}

TEST(PortZephyrError, ZeroIsNoError) {
    outcome_t o = raise_and_catch(0);
    EXPECT_EQ(o.type, nullptr);
    EXPECT_EQ(o.log, "");
}

TEST(PortFreeObj, ObjectsGoBackToTheHeapTheyCameFrom) {
    board_run([] {
        ASSERT_TRUE(pyexec_vr_start(2048, 16384));
        size_t port_free_before = port_heap_get_largest_free_size();
        // A record in port memory (as displays keep theirs).
        void *outside = port_malloc(256, false);
        ASSERT_NE(outside, nullptr);
        EXPECT_LT(port_heap_get_largest_free_size(), port_free_before);
        kestrel_free_obj(VR_OBJ_FROM_PTR(outside));
        // Equality shows that the block was merged back into the free space it was cut from, not
        // just marked free.
        EXPECT_EQ(port_heap_get_largest_free_size(), port_free_before);
        // A block on the Python heap goes back to the collector.
        void *inside = m_malloc(64);
        ASSERT_TRUE(gc_ptr_on_heap(inside));
        EXPECT_GE(gc_nbytes(inside), 64u);
        kestrel_free_obj(VR_OBJ_FROM_PTR(inside));
        // The freed pointer serves as an address only; a size of 0 means that no block starts
        // there any more.
        EXPECT_EQ(gc_nbytes(inside), 0u);
        EXPECT_EQ(port_heap_get_largest_free_size(), port_free_before);
        // Immediates are not objects at all.
        kestrel_free_obj(vr_const_none);
        kestrel_free_obj(VR_OBJ_NEW_SMALL_INT(5));
        kestrel_free_obj(VR_OBJ_NULL);
        pyexec_vr_cleanup();
    });
}

TEST(PortSleep, KeyboardInterruptEndsTheSleep) {
    board_run([] {
        ASSERT_TRUE(pyexec_vr_start(2048, 16384));
        port_init();
        int64_t start = k_uptime_ticks();
        port_interrupt_after_ticks(30 * 1024);  // 30 s
        // Ctrl-C as the console's receive interrupt delivers it.
        std::thread console([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rtos_isr_scope isr;
            vr_sched_keyboard_interrupt();
        });
        port_idle_until_interrupt();
        console.join();
        // Kernel ticks are 1/10000 s, so the limit is 15 s: far above the 20 ms of the console
        // thread, and half the 30 s time-out.
        EXPECT_LT(k_uptime_ticks() - start, 15 * 10000) << "the sleep ran to its time-out";
        EXPECT_TRUE(vr_hal_is_interrupted());
        // Drops the pending KeyboardInterrupt, which could otherwise be raised by whatever runs
        // next.
        vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        pyexec_vr_cleanup();
    });
}

}  // namespace
