// `kestrel drive` against a running board's USB disk (the NBD server in this
// process): put, ls, get and rm go through the disk, a put ends with the
// host's sync (an auto-reload), and a drive Python holds refuses the put.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "board_fixture.h"
#include "host/commands.h"
#include "rtos/host.h"
#include "sim/nbd.h"
#include "supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/usb_disk.h"

namespace {

struct DriveCommand : ::testing::Test {
    std::string flash, sock, dir;
    void SetUp() override {
        char tmpl[] = "/tmp/kestrel-drivecmd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        flash = dir + "/flash.bin";
        sock = dir + "/usb.sock";
        char err[256];
        ASSERT_TRUE(rtos_host_flash_open(flash.c_str(), err, sizeof(err))) << err;
        supervisor_flash_reset_for_test();
        usb_disk_reset_for_test();
        ASSERT_TRUE(filesystem_init(true, false));
        filesystem_flush();
        ASSERT_EQ(usb_disk_register(), 0);
        ASSERT_TRUE(nbd_server_start(sock.c_str(), "KESTREL", err, sizeof err)) << err;
        // The host owns the drive, as at start-up.
        filesystem_set_writable_by_usb(filesystem_kestrel(), true);
        filesystem_set_concurrent_write_protection(filesystem_kestrel(), true);
    }
    void TearDown() override {
        nbd_server_stop();
        supervisor_flash_reset_for_test();
        rtos_host_flash_close();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    int drive(std::initializer_list<std::string> args) {
        std::vector<std::string> v = {"drive", "--usb-disk", sock};
        v.insert(v.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &s : v) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        return kestrel_cmd_drive((int)v.size(), argv.data(), flash.c_str());
    }
};

std::string slurp(const std::string &p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(DriveCommand, PutGetRmThroughTheBoard) {
    std::string src = dir + "/new code.py";
    std::ofstream(src) << "print('from the host')\n";
    autoreload_enable();
    autoreload_reset();
    ASSERT_EQ(drive({"put", src, "/code.py"}), 0);
    EXPECT_TRUE(autoreload_pending());
    autoreload_reset();
    ASSERT_EQ(drive({"mkdir", "/lib/pkg"}), 0);
    ASSERT_EQ(drive({"put", src, "/lib/pkg"}), 0);  // into the directory, under its own name
    std::string got = dir + "/got.py";
    ASSERT_EQ(drive({"get", "/lib/pkg/new code.py", got}), 0);
    EXPECT_EQ(slurp(got), "print('from the host')\n");
    EXPECT_NE(drive({"rmdir", "/lib/pkg"}), 0);  // not empty
    EXPECT_EQ(drive({"rm", "/lib/pkg/new code.py"}), 0);
    EXPECT_EQ(drive({"rmdir", "/lib/pkg"}), 0);
    EXPECT_NE(drive({"get", "/missing.py", dir + "/never"}), 0);
    EXPECT_NE(access((dir + "/never").c_str(), F_OK), 0);  // no file left behind
    // The board's own view (its volume state) sees the host's file.
    filesystem_flush();
    ASSERT_TRUE(filesystem_init(false, false));
    fat_file_t f;
    ASSERT_EQ(fat_open(&filesystem_kestrel()->fatfs, &f, "/code.py", FA_READ), FR_OK);
    EXPECT_EQ(f.obj_size, 23u);
    (void)fat_close(&f);
    autoreload_disable();
}

TEST_F(DriveCommand, PutIsRefusedWhilePythonHoldsTheDrive) {
    filesystem_set_writable_by_usb(filesystem_kestrel(), false);
    std::string src = dir + "/x.py";
    std::ofstream(src) << "x = 1\n";
    EXPECT_NE(drive({"put", src, "/x.py"}), 0);
    EXPECT_EQ(drive({"ls", "/"}), 0);  // reading is still fine
    filesystem_set_writable_by_usb(filesystem_kestrel(), true);
    fat_info_t fno;
    EXPECT_EQ(fat_stat(&filesystem_kestrel()->fatfs, "/x.py", &fno), FR_NO_FILE);
}

}  // namespace
