// One fuzz case for the FAT layer: a small volume (made by our format, with
// files, long names and directories) is patched by the input (pairs of a
// 16-bit offset and a byte), mounted, walked and changed. Every operation
// must end with a result; nothing may crash or loop. Shared by the libFuzzer
// target and the unit test that replays seeded cases.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "extmod/fatfs/fat.h"

namespace fat_fuzz {

// The image is 160 * 512 = 81920 bytes. The disk callbacks, the reported sector count and the
// patch offsets all use this constant, so they change together.
constexpr uint32_t SECTORS = 160;

struct disk_t {
    std::vector<uint8_t> data;
};

inline fat_dresult_t rd(void *drv, uint8_t *buf, uint32_t sector, uint32_t count) {
    auto *d = static_cast<disk_t *>(drv);
    // The sum is taken in 64 bits: in 32 bits, sector 0xFFFFFFFF with count 2 would wrap to 1 and
    // pass the check, and the copy would leave the vector.
    if ((uint64_t)sector + count > SECTORS) {
        return RES_ERROR;
    }
    memcpy(buf, d->data.data() + (size_t)sector * 512, (size_t)count * 512);
    return RES_OK;
}

inline fat_dresult_t wr(void *drv, const uint8_t *buf, uint32_t sector, uint32_t count) {
    auto *d = static_cast<disk_t *>(drv);
    if ((uint64_t)sector + count > SECTORS) {
        return RES_ERROR;
    }
    memcpy(d->data.data() + (size_t)sector * 512, buf, (size_t)count * 512);
    return RES_OK;
}

inline fat_dresult_t ctl(void *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case FAT_GET_SECTOR_COUNT:
            *static_cast<uint32_t *>(buf) = SECTORS;
            return RES_OK;
        case FAT_GET_SECTOR_SIZE:
            *static_cast<uint16_t *>(buf) = 512;
            return RES_OK;
        case FAT_CTRL_INIT:
        case FAT_CTRL_STATUS:
            *static_cast<uint8_t *>(buf) = 0;
            return RES_OK;
        // Other commands succeed with buf untouched; wr stores straight into the vector, so there
        // is nothing left to flush.
        default:
            return RES_OK;
    }
}

inline const fat_disk_ops_t ops = {rd, wr, ctl, nullptr, nullptr};

// The unpatched volume, made once.
inline const std::vector<uint8_t> &base_image() {
    static std::vector<uint8_t> img;
    // A non-empty img marks the work as done. It is filled even if formatting fails, so the
    // attempt is not repeated.
    if (img.empty()) {
        disk_t d;
        d.data.assign(SECTORS * 512, 0);
        fat_fs_t *fs = new fat_fs_t{};
        fs->ops = &ops;
        fs->drv = &d;
        if (fat_mkfs(fs, FM_ANY | FM_SFD, 512, 2) == FR_OK && fat_mount(fs) == FR_OK) {
            (void)fat_setlabel(fs, "FUZZ");
            (void)fat_mkdir(fs, "/dir");
            (void)fat_mkdir(fs, "/dir/A longer directory name");
            const char *files[] = {"/f.txt", "/dir/second file.txt", "/dir/A longer directory name/x.py"};
            for (int i = 0; i < 3; i++) {
                fat_file_t f;
                if (fat_open(fs, &f, files[i], FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
                    // Sized for the largest write: i = 0, 1, 2 gives 500, 900 and 1300 bytes,
                    // which span one, two and three sectors.
                    uint8_t buf[1300];
                    memset(buf, 'a' + i, sizeof buf);
                    uint32_t done;
                    (void)fat_write(&f, buf, (uint32_t)(500 + i * 400), &done);
                    (void)fat_close(&f);
                }
            }
            (void)fat_sync_fs(fs);
        }
        delete fs;
        img = d.data;
    }
    return img;
}

// Walk a directory (bounded depth and entry count: a damaged volume may link
// a directory into itself).
inline void walk(fat_fs_t *fs, const char *path, int depth, int *budget) {
    fat_dir_t dir;
    // Depths 0 to 6 are opened. The depth test comes first, so a directory that is too deep is
    // never opened and needs no close.
    if (depth > 6 || fat_opendir(fs, &dir, path) != FR_OK) {
        return;
    }
    fat_info_t fno;
    // The budget is shared by the whole recursion. Once it reaches zero each outer level stops at
    // its next test too, so the total work stays bounded, not just the work per directory.
    while (--*budget > 0 && fat_readdir(&dir, &fno) == FR_OK && fno.fname[0] != '\0') {
        char child[300];
        size_t pl = strlen(path), nl = strlen(fno.fname);
        // The 2 covers the slash and the terminator, so path and name may total 298 characters. A
        // longer entry is skipped but still costs budget.
        if (pl + nl + 2 > sizeof child) {
            continue;
        }
        memcpy(child, path, pl);
        child[pl] = '/';
        memcpy(child + pl + 1, fno.fname, nl + 1);
        fat_info_t st;
        (void)fat_stat(fs, child, &st);
        if (fno.fattrib & AM_DIR) {
            walk(fs, child, depth + 1, budget);
        } else {
            fat_file_t f;
            if (fat_open(fs, &f, child, FA_READ) == FR_OK) {
                uint8_t buf[512];
                uint32_t done;
                // At most 64 * 512 = 32768 bytes are read, so a damaged size or a looping cluster
                // chain cannot keep the read going.
                for (int i = 0; i < 64 && fat_read(&f, buf, sizeof buf, &done) == FR_OK && done > 0; i++) {
                }
                (void)fat_lseek(&f, 700);
                (void)fat_read(&f, buf, 100, &done);
                (void)fat_close(&f);
            }
        }
    }
    fat_closedir(&dir);
}

inline void run_one(const uint8_t *data, size_t size) {
    disk_t d;
    // A copy, so patches and writes from one case never reach the next.
    d.data = base_image();
    // One or two leftover bytes are ignored: 7 input bytes make two patches.
    for (size_t i = 0; i + 3 <= size; i += 3) {
        // The offset is little-endian: bytes 0x34, 0x12 give 0x1234, in sector 9. It tops out at
        // 65535, so patches land in sectors 0 to 127, and the modulo matters only if SECTORS drops
        // below 128.
        uint32_t ofs = (uint32_t)(data[i] | (data[i + 1] << 8)) % (SECTORS * 512);
        d.data[ofs] = data[i + 2];
    }
    fat_fs_t *fs = new fat_fs_t{};
    fs->ops = &ops;
    fs->drv = &d;
    // A refused mount is a valid outcome for a patched volume; the case then ends here.
    if (fat_mount(fs) == FR_OK) {
        int budget = 3000;
        walk(fs, "/", 0, &budget);
        uint32_t nfree;
        (void)fat_getfree(fs, &nfree);
        char label[12];
        (void)fat_getlabel(fs, label, nullptr);
        fat_file_t f;
        if (fat_open(fs, &f, "/dir/new file.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            uint8_t buf[2000];
            memset(buf, 0x5A, sizeof buf);
            uint32_t done;
            (void)fat_write(&f, buf, sizeof buf, &done);
            (void)fat_close(&f);
        }
        (void)fat_mkdir(fs, "/dir/made");
        (void)fat_rename(fs, "/f.txt", "/dir/made/renamed.txt");
        (void)fat_unlink(fs, "/dir/second file.txt");
        (void)fat_chdir(fs, "/dir");
        (void)fat_unlink(fs, "A longer directory name/x.py");
        (void)fat_setlabel(fs, "NEWLABEL");
        (void)fat_sync_fs(fs);
        // The first walk used up some of the budget, so it is refilled before walking the volume
        // as the changes left it.
        budget = 3000;
        walk(fs, "/", 0, &budget);
    }
    delete fs;
}

}  // namespace fat_fuzz
