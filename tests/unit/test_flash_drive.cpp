// The internal drive on the simulated flash chip: first-boot volume checked by
// dosfstools and mtools, files crossing between mtools and our layer, the
// page cache's erase behaviour, and a crash with writes still in RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"
#include "extmod/fatfs/fat.h"
#include "extmod/vfs_fat.h"
#include "rtos/host.h"
#include "supervisor/flash.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Byte position of the volume's boot sector in the chip's backing file, used both for mtools' @@
// offset and for cutting out the image.
constexpr size_t AREA_OFFSET = 0x181000;
// 0x27F000 is 2617344 bytes or 5112 sectors, eight more than the 5104 the volume has; those last
// 4096 bytes are the scratch page.
constexpr size_t AREA_SIZE = 0x27F000;

// Runs a shell command with stderr merged into the output. If popen fails, st is -1, which does
// not count as a normal exit, so the result is -1 as well.
int run(const std::string &cmd, std::string *out = nullptr) {
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    std::string s;
    char buf[512];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
        s.append(buf, n);
    }
    int st = p != nullptr ? pclose(p) : -1;
    if (out != nullptr) {
        *out = s;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Gives each test its own chip, backed by a temporary file. The driver and the mounted filesystem
// live outside this object, so the driver is reset around each open and close. mtools and
// volume_image() read the backing file directly and see only what has been flushed to it.
struct FlashDrive : ::testing::Test {
    std::string path;
    void SetUp() override {
        char tmpl[] = "/tmp/kestrel-drive-test-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        open_chip();
    }
    void TearDown() override {
        supervisor_flash_reset_for_test();
        rtos_host_flash_close();
        unlink(path.c_str());
    }
    // The reset after opening drops driver state left from before, so nothing cached can stand in
    // for what the file holds.
    void open_chip() {
        char err[256];
        ASSERT_TRUE(rtos_host_flash_open(path.c_str(), err, sizeof(err))) << err;
        supervisor_flash_reset_for_test();
    }
    // Power cycle: whatever is only in RAM is lost.
    void power_cycle() {
        // No flush comes first, on purpose: data that should survive needs filesystem_flush()
        // before this call, and a filesystem_init() must follow it.
        supervisor_flash_reset_for_test();
        rtos_host_flash_close();
        open_chip();
    }
    std::string mtools(const std::string &args) {
        std::string out;
        size_t sp = args.find(' ');
        run("MTOOLS_SKIP_CHECK=1 " + args.substr(0, sp) + " -i '" + path + "@@" + std::to_string(AREA_OFFSET) +
                "' " + args.substr(sp + 1),
            &out);
        return out;
    }
    // The volume alone (the area without its scratch page) as an image file.
    std::string volume_image() {
        std::string img = path + ".vol";
        FILE *f = fopen(path.c_str(), "rb");
        // 5104 blocks of 512 bytes, 2613248 in all. The caller deletes the image.
        std::vector<char> buf(supervisor_flash_get_block_count() * 512);
        fseek(f, (long)AREA_OFFSET, SEEK_SET);
        EXPECT_EQ(fread(buf.data(), 1, buf.size(), f), buf.size());
        fclose(f);
        FILE *o = fopen(img.c_str(), "wb");
        fwrite(buf.data(), 1, buf.size(), o);
        fclose(o);
        return img;
    }
    fat_fs_t *fs() { return &filesystem_kestrel()->fatfs; }
};

void write_file(fat_fs_t *fs, const char *p, const std::string &s) {
    fat_file_t f;
    ASSERT_EQ(fat_open(fs, &f, p, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << p;
    uint32_t done;
    ASSERT_EQ(fat_write(&f, s.data(), (uint32_t)s.size(), &done), FR_OK);
    // Closing brings the data as far as the page cache; only filesystem_flush() makes sure it is
    // on the chip.
    ASSERT_EQ(fat_close(&f), FR_OK);
}

std::string read_file(fat_fs_t *fs, const char *p) {
    fat_file_t f;
    if (fat_open(fs, &f, p, FA_READ) != FR_OK) {
        // A marker rather than an empty string, so a missing file cannot pass for an empty one.
        return "<missing>";
    }
    std::string s(f.obj_size, '\0');
    uint32_t done = 0;
    EXPECT_EQ(fat_read(&f, s.data(), f.obj_size, &done), FR_OK);
    (void)fat_close(&f);
    return s.substr(0, done);
}

TEST_F(FlashDrive, FreshFlashBecomesTheKestrelVolume) {
    // Passing true lets a blank chip be formatted and filled; the later starts pass false and have
    // to find a volume already there.
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_EQ(supervisor_flash_get_block_count(), 5104u);
    filesystem_flush();
    std::string img = volume_image();
    std::string out;
    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    unlink(img.c_str());
    std::string dir = mtools("mdir -a ::/");
    for (const char *name : {"KESTREL", "code", "settings", "lib", "sd", ".fseventsd", ".metadata_never_index",
                             ".Trashes", ".Trash-1000"}) {
        EXPECT_NE(dir.find(name), std::string::npos) << name << "\n" << dir;
    }
    EXPECT_EQ(mtools("mtype ::/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(mtools("mtype ::/sd/placeholder.txt"),
              "SD cards mounted at /sd will hide this file from Python.\n");
    // Block 0 of the volume is the generated boot record.
    uint8_t b0[512];
    // The layout is that of a partition table: type at 450, first block 1, length 5104. The volume
    // therefore begins at block 1 of the drive.
    ASSERT_EQ(flash_read_blocks(nullptr, b0, 0, 1), 0);
    EXPECT_EQ(b0[450], 0x06);
    EXPECT_EQ(b0[454], 1);
    EXPECT_EQ(b0[458] | (b0[459] << 8), 5104);
    EXPECT_EQ(b0[510], 0x55);
    EXPECT_EQ(b0[511], 0xAA);
    // A second start mounts what is there and creates nothing.
    power_cycle();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read_file(fs(), "/code.py"), "print(\"Hello World!\")\n");
}

TEST_F(FlashDrive, FilesCrossBetweenMtoolsAndTheVolume) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    std::string src = path + ".src";
    FILE *f = fopen(src.c_str(), "wb");
    // 9000 bytes take 17 full sectors and 296 bytes of another, so the copy covers a chain and a
    // partial sector.
    std::string content(9000, 'm');
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    // mtools changes the backing file behind the driver's back. The flush above gives it a
    // complete volume to work on, and the power cycle below makes the driver read the changed
    // sectors again.
    mtools("mmd ::/lib/deeper");
    mtools("mcopy '" + src + "' '::/lib/deeper/Written By Mtools.txt'");
    unlink(src.c_str());
    power_cycle();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read_file(fs(), "/lib/deeper/Written By Mtools.txt"), content);
    write_file(fs(), "/lib/deeper/from python.txt", "python wrote this");
    ASSERT_EQ(fat_rename(fs(), "/lib/deeper/from python.txt", "/moved here.txt"), FR_OK);
    filesystem_flush();
    EXPECT_EQ(mtools("mtype '::/moved here.txt'"), "python wrote this");
    std::string img = volume_image();
    std::string out;
    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    unlink(img.c_str());
}

TEST_F(FlashDrive, CacheEraseCountsAndBlockZero) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    // A block holding data: two writes before a flush cost one erase.
    uint8_t buf[512];
    ASSERT_EQ(flash_read_blocks(nullptr, buf, 1, 1), 0);  // the boot sector
    // Formatting has already erased pages, so the checks compare differences from this count.
    uint32_t before = supervisor_flash_erase_count();
    // Flipping a bit makes sure the block differs from what is stored, whatever its contents.
    buf[100] ^= 1;
    ASSERT_EQ(flash_write_blocks(nullptr, buf, 1, 1), 0);
    buf[101] ^= 1;
    ASSERT_EQ(flash_write_blocks(nullptr, buf, 1, 1), 0);
    uint8_t back[512];
    ASSERT_EQ(flash_read_blocks(nullptr, back, 1, 1), 0);  // from the cache
    EXPECT_EQ(memcmp(buf, back, 512), 0);
    filesystem_flush();
    // Both writes were merged in the cached page; an erase for each would give 2.
    EXPECT_EQ(supervisor_flash_erase_count() - before, 1u);
    // Read again after the flush, to check that the chip's copy matches as well as the cached one.
    ASSERT_EQ(flash_read_blocks(nullptr, back, 1, 1), 0);
    EXPECT_EQ(memcmp(buf, back, 512), 0);
    // An erased block far away is written straight through, without an erase.
    before = supervisor_flash_erase_count();
    memset(buf, 0x5A, sizeof buf);
    // Block 5000 lies near the end of the nearly empty volume, where nothing has been stored yet.
    // Erased flash can be programmed directly, so the count must not move.
    ASSERT_EQ(flash_write_blocks(nullptr, buf, 5000, 1), 0);
    filesystem_flush();
    EXPECT_EQ(supervisor_flash_erase_count(), before);
    // Block 0 alone is accepted and ignored; with others it fails.
    uint8_t zeros[1024] = {};
    // Block 0 has no storage behind it, so the zeros are dropped and the read below still finds
    // the generated 0x55 at byte 510.
    EXPECT_EQ(flash_write_blocks(nullptr, zeros, 0, 1), 0);
    EXPECT_NE(flash_write_blocks(nullptr, zeros, 0, 2), 0);
    ASSERT_EQ(flash_read_blocks(nullptr, back, 0, 1), 0);
    EXPECT_EQ(back[510], 0x55);
    // Blocks at or beyond N are the scratch page's.
    EXPECT_NE(supervisor_flash_write_blocks(buf, 5104, 1), 0u);
    EXPECT_NE(supervisor_flash_read_blocks(back, 5104, 1), 0u);
}

TEST_F(FlashDrive, CrashWithWritesInRamLosesOnlyThose) {
    ASSERT_TRUE(filesystem_init(true, false));
    write_file(fs(), "/kept.txt", "closed and flushed");
    filesystem_flush();
    // Closed (so synced into the cache) but never flushed to the chip.
    write_file(fs(), "/code.py", "print('new code')\n");
    write_file(fs(), "/lost.txt", "only in RAM");
    power_cycle();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read_file(fs(), "/kept.txt"), "closed and flushed");
    std::string code = read_file(fs(), "/code.py");
    // Either complete version passes, since the cache may have written some pages before the power
    // cut. An empty, missing or mixed file does not.
    EXPECT_TRUE(code == "print(\"Hello World!\")\n" || code == "print('new code')\n") << code;
    // Puts any changes made by the new mount on the chip before the image is cut out for fsck.
    filesystem_flush();
    std::string img = volume_image();
    std::string out;
    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    unlink(img.c_str());
}

TEST_F(FlashDrive, WriteRightsFollowTheFlags) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_kestrel();
    // The first three flags are set on the mount; python and usb are the rights expected from
    // them.
    struct row_t {
        bool usb_writable, protect, ignore;
        bool python, usb;
    };
    // Without protection, or with it ignored, both sides may write. Otherwise usb_writable picks
    // one: row three gives the drive to Python, row four to the host.
    const row_t rows[] = {
        {false, false, false, true, true}, {true, false, false, true, true},
        {false, true, false, true, false}, {true, true, false, false, true},
        {true, true, true, true, true},    {false, true, true, true, true},
    };
    for (const row_t &r : rows) {
        // Each row sets all three flags, so nothing carries over from the row before.
        filesystem_set_writable_by_usb(vfs, r.usb_writable);
        filesystem_set_concurrent_write_protection(vfs, r.protect);
        filesystem_set_ignore_write_protection(vfs, r.ignore);
        EXPECT_EQ(filesystem_is_writable_by_python(vfs), r.python);
        EXPECT_EQ(filesystem_is_writable_by_usb(vfs), r.usb);
    }
    // With the host owning the drive, Python's writes are refused.
    filesystem_set_ignore_write_protection(vfs, false);
    // The same state as row four. The last row left the protection ignored, so that flag had to be
    // cleared first.
    filesystem_set_writable_by_usb(vfs, true);
    filesystem_set_concurrent_write_protection(vfs, true);
    fat_file_t f;
    EXPECT_EQ(fat_open(fs(), &f, "/x.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
}

}  // namespace
