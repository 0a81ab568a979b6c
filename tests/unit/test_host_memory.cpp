// The host's memory map (SRAM and the interpreter stack in low memory, with a
// fallback when the board's address is taken), the checked pointer/word
// conversion and the command-line parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "host/main_thread.h"
#include "host/memory_map.h"
#include "host/options.h"
#include "py/obj.h"
#include "rtos/host.h"
#include "supervisor/port.h"

#ifndef MAP_FIXED_NOREPLACE
// This is the Linux value of the flag, for C library headers that lack it. A kernel too old to
// know the flag takes the address as a mere hint, so the mapping can succeed somewhere else.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// The steps share the one mapping that host_board_memory() reports, so their order matters: the
// default size first, then 4 MiB, which has to move, then the default again, which has to stay
// put.
TEST(HostMemory, SramFallsBackBelowTheLimitWhenItsAddressIsTaken) {
    // Occupy the board's address first, as a large brk heap can.
    void *squat = mmap(reinterpret_cast<void *>(0x20000000), 0x100000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    char err[256];
    ASSERT_TRUE(host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) << err;
    const host_board_memory_t *m = host_board_memory();
    ASSERT_NE(m, nullptr);
    // Only a squat that really sits at 0x20000000 forces the fallback. If mmap failed or landed
    // elsewhere, the board may rightly get that address, so the check is skipped.
    if (squat == reinterpret_cast<void *>(0x20000000)) {
        EXPECT_NE(m->sram, reinterpret_cast<uint8_t *>(0x20000000));
    }
    EXPECT_LE((uintptr_t)m->sram + m->sram_size, HOST_LOW_MEMORY_LIMIT);
    EXPECT_LE((uintptr_t)m->stack + m->stack_size, HOST_LOW_MEMORY_LIMIT);
    EXPECT_EQ(m->sram_size, HOST_DEFAULT_RAM_SIZE);
    // The RTOS layer sees the board's layout in it.
    EXPECT_EQ(rtos_host_sram_base(), m->sram);
    EXPECT_EQ(z_linker_static_ram_end(), m->sram + RTOS_STATIC_RAM_SIZE);
    EXPECT_EQ(z_linker_ram_end(), m->sram + m->sram_size);
    memset(m->sram, 0x5A, m->sram_size);  // all of it is usable
    host_clear_board_memory();
    // The last byte held 0x5A a moment ago, so a zero here shows that the clear reaches the very
    // end.
    EXPECT_EQ(m->sram[m->sram_size - 1], 0);

    // A larger board moves into a new mapping; a smaller request keeps it.
    ASSERT_TRUE(host_map_board_memory(4 * 1024 * 1024, err, sizeof(err))) << err;
    m = host_board_memory();
    EXPECT_EQ(m->sram_size, 4u * 1024 * 1024);
    uint8_t *big = m->sram;
    ASSERT_TRUE(host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) << err;
    EXPECT_EQ(host_board_memory()->sram, big);
    EXPECT_FALSE(host_map_board_memory(HOST_MAX_RAM_SIZE + 1, err, sizeof(err)));
    EXPECT_NE(strstr(err, "out of range"), nullptr);

    // The main thread runs on the low stack and returns its result.
    int rc = host_run_main_thread_fn([&]() -> int {
        // The address of a local tells which stack the function is running on.
        int local;
        EXPECT_TRUE(rtos_host_is_main_thread());
        EXPECT_GE((uint8_t *)&local, host_board_memory()->stack);
        EXPECT_LT((uintptr_t)&local, HOST_LOW_MEMORY_LIMIT);
        return 42;
    });
    EXPECT_EQ(rc, 42);
    EXPECT_FALSE(rtos_host_is_main_thread());
    if (squat != MAP_FAILED) {
        munmap(squat, 0x100000);
    }
}

#if VIREO_CHECK_PTRS
TEST(HostMemory, HighPointerInAWordIsFatal) {
    // The threadsafe style runs the test binary afresh for the dying child instead of only
    // forking, so threads of this process cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A large C-heap block lives in a high mapping on the host.
    void *high = std::malloc(1 << 20);
    // A low block would convert without complaint, and the death test below would then fail for
    // the wrong reason.
    ASSERT_GT((uintptr_t)high, 0xFFFFFFFFu) << "the C heap is low on this host";
    EXPECT_DEATH((void)VR_OBJ_FROM_PTR(high), "does not fit an object word");
    std::free(high);
    // Static storage lies in the program's own image, which has to be loaded low enough for its
    // addresses to fit an object word.
    static int in_binary;
    EXPECT_EQ(VR_OBJ_TO_PTR(VR_OBJ_FROM_PTR(&in_binary)), &in_binary);
}
#endif

// ---- the command line ----

struct parsed_t {
    bool ok;
    host_options_t o;
    std::string err;
    // Returning or assigning a parsed_t moves this vector and keeps its buffer, so cmd_argv stays
    // valid; in a copy it would still point into the source's buffer.
    std::vector<char *> argv;  // cmd_argv points into it
};

// Takes the arguments by value because it puts the program name in front. The count passed on
// includes that name but not the closing null.
parsed_t parse(std::vector<const char *> args) {
    args.insert(args.begin(), "kestrel");
    parsed_t p;
    for (const char *a : args) {
        p.argv.push_back(const_cast<char *>(a));
    }
    p.argv.push_back(nullptr);
    char err[256] = "";
    p.ok = host_parse_options((int)args.size(), p.argv.data(), &p.o, err, sizeof(err));
    p.err = err;
    return p;
}

TEST(HostOptions, GoodCommandLines) {
    parsed_t p = parse({});
    ASSERT_TRUE(p.ok);
    EXPECT_STREQ(p.o.flash_path, "kestrel-flash.bin");
    EXPECT_EQ(p.o.log_path, nullptr);
    EXPECT_EQ(p.o.ram_size, 0x82000u);
    EXPECT_EQ(p.o.cmd_argc, 0);

    // Sizes may be decimal, hexadecimal or carry a k or M suffix: 2048k is 2048 * 1024 = 2 << 20.
    // 600000 must come back unrounded, and 256M is accepted where 257M is refused below.
    const struct {
        std::vector<const char *> args;
        size_t ram;
    } rams[] = {{{"--ram", "1M"}, 1 << 20},      {{"--ram=0x100000"}, 1 << 20}, {{"--ram", "600000"}, 600000},
                {{"--ram", "2048k"}, 2 << 20}, {{"--ram=256M"}, 256u << 20}};
    for (const auto &r : rams) {
        p = parse(r.args);
        ASSERT_TRUE(p.ok) << r.args[0] << ": " << p.err;
        EXPECT_EQ(p.o.ram_size, r.ram) << r.args[0];
    }

    // The second --flash follows the command, so it must not replace f.bin; it counts among the
    // four command words.
    p = parse({"--flash", "f.bin", "--log=l.txt", "run", "x.py", "--flash", "y"});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_STREQ(p.o.flash_path, "f.bin");
    EXPECT_STREQ(p.o.log_path, "l.txt");
    // Everything after the command is the command's.
    ASSERT_EQ(p.o.cmd_argc, 4);
    EXPECT_STREQ(p.o.cmd_argv[0], "run");
    EXPECT_STREQ(p.o.cmd_argv[3], "y");
    EXPECT_TRUE(parse({"--console", "pty"}).o.console_pty);
    // The last of repeated options wins.
    EXPECT_FALSE(parse({"--console=pty", "--console=stdio"}).o.console_pty);
    EXPECT_TRUE(parse({"-h"}).o.help);
    EXPECT_TRUE(parse({"--help"}).o.help);
}

TEST(HostOptions, BadCommandLinesGiveOneReason) {
    // 18446744073709551615 fits 64 bits by itself and overflows only when multiplied for the M,
    // while the longer number is too big before any suffix. 1000 and 257M are well formed, so they
    // get the range message instead. --flashy guards against matching --flash by prefix alone.
    const struct {
        std::vector<const char *> args;
        const char *reason;
    } bad[] = {
        {{"--frob"}, "unknown option --frob"},
        {{"frob"}, "unknown command frob"},
        {{"--ram"}, "--ram needs a size"},
        {{"--ram", "-5"}, "--ram needs a size"},
        {{"--ram", "12x"}, "--ram needs a size"},
        {{"--ram", "99999999999999999999999"}, "--ram needs a size"},
        {{"--ram", "18446744073709551615M"}, "--ram needs a size"},
        {{"--ram", "1000"}, "out of range"},
        {{"--ram", "257M"}, "out of range"},
        {{"--flash"}, "--flash needs a file name"},
        {{"--flash="}, "--flash needs a file name"},
        {{"--log"}, "--log needs a file name"},
        {{"--flashy"}, "unknown option --flashy"},
        {{"--console"}, "--console needs stdio or pty"},
        {{"--console", "tty"}, "--console needs stdio or pty"},
    };
    for (const auto &b : bad) {
        parsed_t p = parse(b.args);
        EXPECT_FALSE(p.ok) << b.args[0];
        EXPECT_NE(p.err.find(b.reason), std::string::npos) << b.args[0] << ": " << p.err;
        EXPECT_EQ(p.err.find('\n'), std::string::npos);
    }
}

}  // namespace
