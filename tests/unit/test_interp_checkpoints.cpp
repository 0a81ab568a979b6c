// The interpreter's check points: background work queued before or during a
// run (from this thread or another) reaches them, a record that queues itself
// runs again at a later check point, an installed runner sees every check
// point and a cleared one none.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "vm_session.h"
#include "py/lexer.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Runs src as a module; the type of the exception it raised, or null.
const vr_obj_type_t *run_src(const char *src) {
    vr_obj_t globals = vr_obj_new_dict(0);
    vr_obj_dict_t *gd = VR_OBJ_CAST(vr_obj_dict_t, globals);
    return raised_type([&] {
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("t.py"), src, strlen(src), 0);
        vr_parse_compile_execute(lex, VR_PARSE_FILE_INPUT, gd, gd);
    });
}

background_callback_t record;
int ran;
int requeue_left;

void count_once(void *) { ++ran; }
void count_and_requeue(void *) {
    ++ran;
    if (--requeue_left > 0) {
        background_callback_add(&record, count_and_requeue, nullptr);
    }
}

int runner_calls;
void counting_runner() { ++runner_calls; }

void interrupt_from_background(void *) { vr_sched_keyboard_interrupt(); }

}  // namespace

TEST(InterpCheckPoints, QueuedWorkRunsOnceAndRequeuedWorkRunsAgain) {
    board_run([] {
        vm_session session;
        ran = 0;
        background_callback_add(&record, count_once, nullptr);
        background_callback_add(&record, count_once, nullptr);  // already queued: once
        EXPECT_EQ(run_src("for i in range(3):\n    pass\n"), nullptr);
        EXPECT_EQ(ran, 1);
        // Nothing queued: the loop's check points call nothing.
        EXPECT_EQ(run_src("for i in range(50):\n    pass\n"), nullptr);
        EXPECT_EQ(ran, 1);

        // Each run of the record queues it again, for a later check point.
        ran = 0;
        requeue_left = 5;
        background_callback_add(&record, count_and_requeue, nullptr);
        EXPECT_EQ(run_src("i = 0\nwhile i < 40:\n    i += 1\n"), nullptr);
        EXPECT_EQ(ran, 5);
        background_callback_reset();
    });
}

TEST(InterpCheckPoints, InstalledRunnerSeesEveryCheckPoint) {
    board_run([] {
        vm_session session;
        runner_calls = 0;
        vr_set_background_callback_runner(counting_runner);
        // 20 backward jumps and a method call per iteration at least.
        EXPECT_EQ(run_src("l = []\nfor i in range(20):\n    l.append(i)\n"), nullptr);
        EXPECT_GE(runner_calls, 40);
        vr_set_background_callback_runner(nullptr);
        runner_calls = 0;
        EXPECT_EQ(run_src("for i in range(20):\n    pass\n"), nullptr);
        EXPECT_EQ(runner_calls, 0);
    });
}

TEST(InterpCheckPoints, WorkQueuedByAnotherThreadStopsATightLoop) {
    board_run([] {
        vm_session session;
        // The record raises KeyboardInterrupt at the check point that runs it;
        // the loop has no other way out.
        std::thread other([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            background_callback_add(&record, interrupt_from_background, nullptr);
        });
        const vr_obj_type_t *raised = run_src("while True:\n    pass\n");
        other.join();
        EXPECT_EQ(raised, &vr_type_KeyboardInterrupt);
        background_callback_reset();
    });
}
