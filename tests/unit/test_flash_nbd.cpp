// The drive served over NBD: a small client speaks the fixed newstyle
// protocol to the server and checks the boot record, a full copy of the disk
// against fsck.fat, the host's write rights and the auto-reload on sync.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"
#include "rtos/host.h"
#include "sim/nbd.h"
#include "supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/usb_disk.h"

namespace {

// Appends the low bytes of x, most significant first as NBD wants: put_be(v, 3, 4) adds 00 00 00
// 03.
void put_be(std::vector<uint8_t> &v, uint64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) {
        v.push_back((uint8_t)(x >> (8 * i)));
    }
}

uint64_t get_be(const uint8_t *p, int bytes) {
    uint64_t x = 0;
    for (int i = 0; i < bytes; i++) {
        x = (x << 8) | p[i];
    }
    return x;
}

struct nbd_client_t {
    int fd = -1;
    uint64_t size = 0;

    // A stream socket may return fewer bytes than asked for, so this loops until n have arrived;
    // end of stream and errors both give false.
    bool rd(void *buf, size_t n) {
        uint8_t *p = (uint8_t *)buf;
        while (n > 0) {
            ssize_t r = read(fd, p, n);
            if (r <= 0) {
                return false;
            }
            p += r;
            n -= (size_t)r;
        }
        return true;
    }
    bool wr(const std::vector<uint8_t> &v) { return write(fd, v.data(), v.size()) == (ssize_t)v.size(); }

    // Runs the handshake and fills size from the info reply. Each step must consume exactly what
    // the server sent, or the next read starts inside a message.
    bool connect_to(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
            return false;
        }
        uint8_t hello[18];
        if (!rd(hello, 18) || get_be(hello, 8) != 0x4e42444d41474943ull) {
            return false;
        }
        std::vector<uint8_t> v;
        put_be(v, 3, 4);  // fixed newstyle, no zeroes
        // An option the server does not know is refused, the session goes on.
        put_be(v, 0x49484156454F5054ull, 8);
        put_be(v, 8, 4);  // structured replies
        put_be(v, 0, 4);
        if (!wr(v)) {
            return false;
        }
        // The reply header holds magic 8, option 4, type 4 and length 4 bytes. No payload is read
        // here, so the refusal must carry none for the next read to line up.
        uint8_t rep[20];
        if (!rd(rep, 20) || get_be(rep + 12, 4) != 0x80000001u) {
            return false;
        }
        v.clear();
        put_be(v, 0x49484156454F5054ull, 8);
        put_be(v, 7, 4);  // GO
        // Payload length: 4 bytes of name length, no name, 2 bytes of request count.
        put_be(v, 6, 4);
        put_be(v, 0, 4);  // name ""
        put_be(v, 0, 2);  // no info requests
        if (!wr(v)) {
            return false;
        }
        // Info replies come first and the acknowledgement, type 1, ends the loop. Another type, or
        // an info reply under 10 bytes, fails the connection.
        for (;;) {
            if (!rd(rep, 20)) {
                return false;
            }
            uint32_t type = (uint32_t)get_be(rep + 12, 4);
            uint32_t len = (uint32_t)get_be(rep + 16, 4);
            std::vector<uint8_t> data(len);
            if (len > 0 && !rd(data.data(), len)) {
                return false;
            }
            if (type == 3 && len >= 10) {
                size = get_be(data.data() + 2, 8);
            } else if (type == 1) {
                return true;
            } else {
                return false;
            }
        }
    }
    // Error of the request (0 = success); data read or written.
    uint32_t request(uint16_t type, uint64_t offset, uint32_t len, std::vector<uint8_t> *data) {
        std::vector<uint8_t> v;
        put_be(v, 0x25609513, 4);
        put_be(v, 0, 2);
        put_be(v, type, 2);
        put_be(v, 0x1122334455667788ull, 8);
        put_be(v, offset, 8);
        put_be(v, len, 4);
        // The payload follows the header directly, so data must hold exactly len bytes to keep the
        // stream aligned.
        if (type == 1) {
            v.insert(v.end(), data->begin(), data->end());
        }
        if (!wr(v)) {
            return 0xFFFFFFFF;
        }
        // 0xFFFFFFFF marks a broken exchange, apart from the server's own error codes. One request
        // is outstanding at a time, so a constant cookie is enough.
        uint8_t rep[16];
        if (!rd(rep, 16) || get_be(rep, 4) != 0x67446698 || get_be(rep + 8, 8) != 0x1122334455667788ull) {
            return 0xFFFFFFFF;
        }
        uint32_t err = (uint32_t)get_be(rep + 4, 4);
        // Only a successful read is followed by data; on an error data stays as it was.
        if (type == 0 && err == 0) {
            data->resize(len);
            if (!rd(data->data(), len)) {
                return 0xFFFFFFFF;
            }
        }
        return err;
    }
    // The protocol gives no reply to a disconnect, so request() returns its failure value once the
    // server closes, and that value is ignored.
    void disconnect() {
        std::vector<uint8_t> none;
        request(2, 0, 0, &none);
        close(fd);
    }
};

struct FlashNbd : ::testing::Test {
    std::string flash, sock;
    // The flash file must be open before the file system is made on it, and the disk registered
    // before the server offers it. Write rights are left to the tests.
    void SetUp() override {
        char tmpl[] = "/tmp/kestrel-nbd-test-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        flash = tmpl;
        sock = flash + ".sock";
        char err[256];
        ASSERT_TRUE(rtos_host_flash_open(flash.c_str(), err, sizeof(err))) << err;
        supervisor_flash_reset_for_test();
        usb_disk_reset_for_test();
        ASSERT_TRUE(filesystem_init(true, false));
        filesystem_flush();
        ASSERT_EQ(usb_disk_register(), 0);
        ASSERT_TRUE(nbd_server_start(sock.c_str(), "KESTREL", err, sizeof err)) << err;
    }
    // Reverses the set-up: the server goes first because its requests end in the flash file.
    void TearDown() override {
        nbd_server_stop();
        supervisor_flash_reset_for_test();
        rtos_host_flash_close();
        unlink(flash.c_str());
    }
};

TEST_F(FlashNbd, DiskCopyIsTheBootRecordAndAValidVolume) {
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    nbd_client_t c;
    ASSERT_TRUE(c.connect_to(sock));
    // 5104 volume sectors plus one for the boot record make 5105 * 512 = 2613760 bytes.
    EXPECT_EQ(c.size, (uint64_t)(5104 + 1) * 512);
    std::vector<uint8_t> disk;
    ASSERT_EQ(c.request(0, 0, (uint32_t)c.size, &disk), 0u);
    // The first partition entry starts at byte 446: its type is at +4 and the low byte of its
    // start sector at +8, here sector 1.
    EXPECT_EQ(disk[450], 0x06);
    EXPECT_EQ(disk[454], 1);
    EXPECT_EQ(disk[510], 0x55);
    EXPECT_EQ(disk[511], 0xAA);
    // Beyond the end and unaligned requests are errors, the session survives.
    std::vector<uint8_t> junk;
    EXPECT_NE(c.request(0, c.size, 512, &junk), 0u);
    EXPECT_NE(c.request(0, 100, 512, &junk), 0u);
    c.disconnect();
    std::string img = flash + ".img";
    FILE *f = fopen(img.c_str(), "wb");
    // Drops the boot record, so the image starts at the volume itself, as fsck.fat and mtype
    // expect.
    fwrite(disk.data() + 512, 1, disk.size() - 512, f);
    fclose(f);
    FILE *p = popen(("fsck.fat -n '" + img + "' 2>&1").c_str(), "r");
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = '\0';
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0) << buf;
    p = popen(("MTOOLS_SKIP_CHECK=1 mtype -i '" + img + "' ::/code.py").c_str(), "r");
    n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = '\0';
    pclose(p);
    EXPECT_STREQ(buf, "print(\"Hello World!\")\n");
    unlink(img.c_str());
}

TEST_F(FlashNbd, HostWritesFollowTheRightsAndSyncReloads) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    nbd_client_t c;
    ASSERT_TRUE(c.connect_to(sock));
    std::vector<uint8_t> sector;
    uint32_t data_sector = vfs->fatfs.database + 4;
    ASSERT_EQ(c.request(0, (uint64_t)data_sector * 512, 512, &sector), 0u);
    // Python holds the write right: the host's write is refused.
    filesystem_set_writable_by_usb(vfs, false);
    filesystem_set_concurrent_write_protection(vfs, true);
    std::vector<uint8_t> data(512, 0x77);
    EXPECT_EQ(c.request(1, (uint64_t)data_sector * 512, 512, &data), 1u);  // EPERM
    std::vector<uint8_t> back;
    ASSERT_EQ(c.request(0, (uint64_t)data_sector * 512, 512, &back), 0u);
    EXPECT_EQ(back, sector);
    // The host owns the drive: the write lands, and its sync reloads once.
    filesystem_set_writable_by_usb(vfs, true);
    autoreload_enable();
    autoreload_reset();
    EXPECT_EQ(c.request(1, 0, 512, &data), 0u);  // the boot record alone
    // Type 3 is a flush. The write to sector 0 touched no part of the volume, so it gives no
    // reload.
    EXPECT_EQ(c.request(3, 0, 0, &data), 0u);
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(c.request(1, (uint64_t)data_sector * 512, 512, &data), 0u);
    ASSERT_EQ(c.request(0, (uint64_t)data_sector * 512, 512, &back), 0u);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(autoreload_pending());  // not before the sync
    EXPECT_EQ(c.request(3, 0, 0, &data), 0u);
    EXPECT_TRUE(autoreload_pending());
    autoreload_reset();
    // The sync before used up the pending write, so another one without new data does not reload.
    EXPECT_EQ(c.request(3, 0, 0, &data), 0u);
    EXPECT_FALSE(autoreload_pending());
    // Python's window follows a host write that covers its sector.
    uint32_t ws = vfs->fatfs.winsect;
    // winsect is the sector held in the FatFs buffer. Neither 0, where ws - 1 would wrap, nor the
    // no-sector value 0xFFFFFFFF can be used. The write starts one sector early, so the window is
    // its second half: ws = 40 writes sectors 39 and 40.
    if (ws != 0 && ws != 0xFFFFFFFF) {
        std::vector<uint8_t> two(1024, 0x3C);
        EXPECT_EQ(c.request(1, (uint64_t)(ws - 1) * 512, 1024, &two), 0u);
        EXPECT_EQ(vfs->fatfs.win[0], 0x3C);
    }
    // The auto-reload state is shared by the whole process, so it is switched off for later tests.
    autoreload_disable();
    c.disconnect();
}

}  // namespace
