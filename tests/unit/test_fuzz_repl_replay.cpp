// The console and run fuzz targets' seed corpora replayed in every build,
// each input as given and with seeded byte mutations. Here the console is the
// process's own (the host's fallback console reads stdin and writes stdout),
// so each console stream is written to a file that becomes stdin, and the
// output goes to /dev/null.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/repl_harness.h"

namespace {

// stdin reads stream (then end of file, which the console reads as Ctrl-D);
// stdout is discarded until the guard goes.
class console_redirect_t {
public:
    explicit console_redirect_t(const std::vector<uint8_t> &stream) {
        char path[] = "/tmp/kestrel-fuzz-replay-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) {
            ssize_t n = write(fd, stream.data(), stream.size());
            (void)n;
            close(fd);
            ok_ = std::freopen(path, "rb", stdin) != nullptr;
            unlink(path);
        }
        std::fflush(stdout);
        saved_stdout_ = dup(1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~console_redirect_t() {
        std::fflush(stdout);
        dup2(saved_stdout_, 1);
        close(saved_stdout_);
    }
    console_redirect_t(const console_redirect_t &) = delete;
    console_redirect_t &operator=(const console_redirect_t &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    int saved_stdout_ = -1;
};

// What the fuzz target's console would read: the start's opening, the input
// and a tail of Ctrl-C, Ctrl-D pairs long enough to unwind every mode.
std::vector<uint8_t> console_stream(const std::vector<uint8_t> &in) {
    repl_fuzz_prepare(in.data(), in.size());
    const repl_fuzz_input_t &src = repl_fuzz_console_input;
    std::vector<uint8_t> out;
    for (size_t i = 0, n = src.prefix_len + src.size + 512; i < n; ++i) {
        out.push_back((uint8_t)repl_fuzz_read_byte());
    }
    return out;
}

// Every run must come back (a crash or sanitizer report ends the binary);
// the stdin of each is exactly what the fuzz target's console gives.
TEST(FuzzReplReplay, ConsoleStreams) {
    corpus_replay_mutations("repl", 2026, 20, [](const std::vector<uint8_t> &in) {
        console_redirect_t console(console_stream(in));
        if (!console.ok()) {
            return false;
        }
        board_run([&] { repl_fuzz_one(in.data(), in.size()); });
        return true;
    });
}

TEST(FuzzReplReplay, SourceRuns) {
    corpus_replay_mutations("run", 2026, 10, [](const std::vector<uint8_t> &in) {
        console_redirect_t console(std::vector<uint8_t>{});
        if (!console.ok()) {
            return false;
        }
        board_run([&] { run_fuzz_one(in.data(), in.size()); });
        return true;
    });
}

// The harness's own guarantees: code that catches every interrupt is still
// abandoned once the budget is spent, a reset of the board ends the run
// instead of the process, and the next run starts clean.
TEST(FuzzReplReplay, BudgetAndResetEndTheRun) {
    struct {
        const char *src;
        bool finishes;
    } cases[] = {
        {"while 1:\n try:\n  while 1: pass\n except: pass\n", false},
        {"import microcontroller\nmicrocontroller.reset()\n", false},
        {"while 1: pass\n", true},  // KeyboardInterrupt ends it
        {"x = 6 * 7\n", true},
    };
    for (const auto &c : cases) {
        console_redirect_t console(std::vector<uint8_t>{});
        bool finished = !c.finishes;
        board_run([&] { finished = run_fuzz_one((const uint8_t *)c.src, strlen(c.src)); });
        EXPECT_EQ(finished, c.finishes) << c.src;
    }
}

// Found by repl_fuzz: a character cut short (a lead byte, then a key that
// is no continuation byte) left its byte in the line, so the line counted as
// typed on: Ctrl-D at an empty prompt was ignored for ever and later edits
// cut the wrong bytes.
TEST(FuzzReplReplay, CutCharacterLeavesTheLineEmpty) {
    struct {
        const char *keys;
        int result;         // of the last key
        const char *line;   // the line after it
    } cases[] = {
        {"\xc2\x04", 4, ""},                 // Ctrl-D still leaves the REPL
        {"\xe2\x82\x01", 1, ""},            // and Ctrl-A enters the raw REPL
        {"ab\xf0\x9f\x1b[D\x7f", -1, "b"},  // the arrow moves over real text
        {"x\xc3y\r", 0, "xy"},
        {"\xc3\xa9\r", 0, "\xc3\xa9"},     // a whole character stays
    };
    for (const auto &c : cases) {
        int r = -1;
        std::string text;
        bool started = false;
        {
            // The editor echoes to the console; gtest reports after it.
            console_redirect_t console(std::vector<uint8_t>{});
            board_run([&] {
                started = pyexec_vr_start(2048, REPL_FUZZ_HEAP);
                if (!started) {
                    return;
                }
                readline_init0();
                vstr_t line;
                vstr_init(&line, 16);
                readline_init(&line, ">>> ");
                for (const char *k = c.keys; *k; ++k) {
                    r = readline_process_char((uint8_t)*k);
                }
                text.assign(line.buf, line.len);
                pyexec_vr_cleanup();
            });
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(r, c.result) << c.keys;
        EXPECT_EQ(text, c.line) << c.keys;
    }
}

}  // namespace
