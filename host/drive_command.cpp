// `kestrel drive [--flash FILE] [--usb-disk SOCKET] ls|cat|get|put|rm|mkdir|rmdir PATH...`:
// the host side of the board's drive. With a board running it goes through
// the board's USB disk (NBD on SOCKET), as copying onto the real drive does,
// so a put starts an auto-reload; otherwise it works on the flash file
// directly. Never both: a live socket always wins.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "extmod/fatfs/fat.h"
#include "host/commands.h"
#include "host/memory_map.h"
#include "host/options.h"
#include "rtos/host.h"
#include "sim/nbd_client.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

namespace {

// The single connection to the running board's USB disk. The three callbacks below reach it
// directly and leave their first argument unused, which is why kestrel_cmd_drive can mount with a
// null drv. It must be connected before fat_mount, whose reads come through here, and stay open
// until the final sync.
nbd_client_t nbd;

// Sectors are a fixed 512 bytes, so sector 3 with count 2 reads 1024 bytes at offset 1536. The
// sector is widened to 64 bits before the multiplication, so offsets past 4 GiB do not wrap.
fat_dresult_t nbd_read(void *, uint8_t *buf, uint32_t sector, uint32_t count) {
    return nbd_client_read(&nbd, (uint64_t)sector * 512, buf, count * 512) == 0 ? RES_OK : RES_ERROR;
}

fat_dresult_t nbd_write(void *, const uint8_t *buf, uint32_t sector, uint32_t count) {
    uint32_t e = nbd_client_write(&nbd, (uint64_t)sector * 512, buf, count * 512);
    // Error 1 is the protocol's EPERM, a refused write, and is kept apart from other failures as
    // write protection.
    return e == 0 ? RES_OK : e == 1 ? RES_WRPRT : RES_ERROR;
}

fat_dresult_t nbd_ioctl(void *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case FAT_CTRL_SYNC:
            return nbd_client_flush(&nbd) == 0 ? RES_OK : RES_ERROR;
        case FAT_GET_SECTOR_COUNT:
            *(uint32_t *)buf = (uint32_t)(nbd.size / 512);
            return RES_OK;
        case FAT_GET_SECTOR_SIZE:
            *(uint16_t *)buf = 512;
            return RES_OK;
        case FAT_CTRL_INIT:
        // A zero status raises neither the not-ready nor the write-protect flag, so a drive that
        // refuses host writes shows it only when a write is tried.
        case FAT_CTRL_STATUS:
            *(uint8_t *)buf = 0;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

const fat_disk_ops_t nbd_ops = {nbd_read, nbd_write, nbd_ioctl, nullptr, nullptr};

const char *result_text(fat_result_t r) {
    switch (r) {
        case FR_NO_FILE:
        case FR_NO_PATH:
            return "no such file or directory";
        case FR_EXIST:
            return "already exists";
        // FAT uses this one code for several refusals, and cmd_put also sets it on a short write,
        // hence the wide wording.
        case FR_DENIED:
            return "not allowed (not empty, read-only, or the drive is full)";
        case FR_WRITE_PROTECTED:
            return "the drive is read-only for the host now (a program holds it)";
        case FR_INVALID_NAME:
            return "invalid name";
        case FR_NO_FILESYSTEM:
            return "no FAT volume on the drive";
        default:
            return "input/output error";
    }
}

// Returns 1 so that callers can print the problem and set the exit status in one expression;
// status 2 is kept for usage errors.
int fail(const char *what, fat_result_t r) {
    fprintf(stderr, "kestrel drive: %s: %s\n", what, result_text(r));
    return 1;
}

// "/lib/a.py" gives "a.py", a name without a slash comes back unchanged, and "/lib/" gives an
// empty string, which cmd_get refuses.
const char *base_name(const char *p) {
    const char *s = strrchr(p, '/');
    return s != nullptr ? s + 1 : p;
}

bool is_dir(fat_fs_t *fs, const char *path) {
    // The root has no directory entry of its own for fat_stat to find, so it is recognised by its
    // name.
    if (strcmp(path, "/") == 0) {
        return true;
    }
    fat_info_t fno;
    // A path that cannot be examined counts as no directory; the caller's next operation on it
    // then reports the actual error.
    return fat_stat(fs, path, &fno) == FR_OK && (fno.fattrib & AM_DIR);
}

int cmd_ls(fat_fs_t *fs, int n, char **paths) {
    const char *def = "/";
    if (n == 0) {
        paths = (char **)&def;
        n = 1;
    }
    int rc = 0;
    for (int i = 0; i < n; i++) {
        // This branch takes plain files and missing paths alike; the second fat_stat tells them
        // apart. A failed path sets the status to 1 but does not stop the remaining ones.
        if (!is_dir(fs, paths[i])) {
            fat_info_t fno;
            fat_result_t r = fat_stat(fs, paths[i], &fno);
            if (r != FR_OK) {
                rc = fail(paths[i], r);
                continue;
            }
            printf("%10u %s\n", (unsigned)fno.fsize, paths[i]);
            continue;
        }
        fat_dir_t dir;
        fat_result_t r = fat_opendir(fs, &dir, paths[i]);
        if (r != FR_OK) {
            rc = fail(paths[i], r);
            continue;
        }
        fat_info_t fno;
        // The end of the directory is FR_OK with an empty name, so any other result after the loop
        // is a real read error.
        while ((r = fat_readdir(&dir, &fno)) == FR_OK && fno.fname[0] != '\0') {
            if (fno.fattrib & AM_DIR) {
                printf("%10s %s/\n", "", fno.fname);
            } else {
                printf("%10u %s\n", (unsigned)fno.fsize, fno.fname);
            }
        }
        if (r != FR_OK) {
            rc = fail(paths[i], r);
        }
    }
    return rc;
}

// Copy a drive file to an open host stream.
fat_result_t copy_out(fat_fs_t *fs, const char *path, FILE *out) {
    fat_file_t f;
    fat_result_t r = fat_open(fs, &f, path, FA_READ);
    if (r != FR_OK) {
        return r;
    }
    std::vector<uint8_t> buf(4096);
    uint32_t done;
    // A read of zero bytes marks the end: a 9000-byte file arrives as 4096, 4096, 808 and then 0.
    // The loop leaves r holding FR_OK or the first error.
    while ((r = fat_read(&f, buf.data(), (uint32_t)buf.size(), &done)) == FR_OK && done > 0) {
        if (fwrite(buf.data(), 1, done, out) != done) {
            r = FR_DISK_ERR;
            break;
        }
    }
    (void)fat_close(&f);
    return r;
}

int cmd_get(fat_fs_t *fs, int n, char **args) {
    if (n < 1 || n > 2) {
        fprintf(stderr, "kestrel drive: get DRIVE_PATH [HOST_PATH]\n");
        return 2;
    }
    // The host file goes exactly where asked: the given path, or the drive
    // file's own name in the current (or given) directory, never elsewhere.
    std::string dest = n == 2 ? args[1] : base_name(args[0]);
    struct stat st;
    // With a directory "out", "get /lib/a.py out" writes "out/a.py".
    if (n == 2 && stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        dest += std::string("/") + base_name(args[0]);
    }
    const char *bn = base_name(args[0]);
    // Checked before fopen, because these last components name a directory or nothing, and the
    // host name may be built from them.
    if (*bn == '\0' || strcmp(bn, ".") == 0 || strcmp(bn, "..") == 0) {
        fprintf(stderr, "kestrel drive: get: %s names no file\n", args[0]);
        return 1;
    }
    FILE *out = fopen(dest.c_str(), "wb");
    if (out == nullptr) {
        fprintf(stderr, "kestrel drive: %s: %s\n", dest.c_str(), strerror(errno));
        return 1;
    }
    fat_result_t r = copy_out(fs, args[0], out);
    fclose(out);
    if (r != FR_OK) {
        // A failed copy leaves an empty or partial host file, which must not be mistaken for the
        // drive's file.
        remove(dest.c_str());
        return fail(args[0], r);
    }
    return 0;
}

int cmd_put(fat_fs_t *fs, int n, char **args) {
    if (n < 1 || n > 2) {
        fprintf(stderr, "kestrel drive: put HOST_PATH [DRIVE_PATH]\n");
        return 2;
    }
    // The host file is opened first, so a mistyped source name fails before FA_CREATE_ALWAYS
    // truncates anything on the drive.
    FILE *in = fopen(args[0], "rb");
    if (in == nullptr) {
        fprintf(stderr, "kestrel drive: %s: %s\n", args[0], strerror(errno));
        return 1;
    }
    std::string dest = n == 2 ? args[1] : std::string("/") + base_name(args[0]);
    if (is_dir(fs, dest.c_str())) {
        // "/lib" becomes "/lib/main.py", while "/" already ends in a slash and becomes "/main.py".
        dest += (dest.back() == '/' ? "" : "/") + std::string(base_name(args[0]));
    }
    fat_file_t f;
    fat_result_t r = fat_open(fs, &f, dest.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) {
        fclose(in);
        return fail(dest.c_str(), r);
    }
    std::vector<uint8_t> buf(4096);
    size_t got;
    while (r == FR_OK && (got = fread(buf.data(), 1, buf.size(), in)) > 0) {
        uint32_t done;
        r = fat_write(&f, buf.data(), (uint32_t)got, &done);
        // A full volume is reported as success with a short count, not as an error, so it is
        // turned into one here; that also ends the loop.
        if (r == FR_OK && done != got) {
            r = FR_DENIED;  // the drive is full
        }
    }
    fclose(in);
    // Closing writes out buffered data and the directory entry, so its result counts too, though
    // an earlier write error is reported first.
    fat_result_t rc = fat_close(&f);
    return r != FR_OK ? fail(dest.c_str(), r) : rc != FR_OK ? fail(dest.c_str(), rc) : 0;
}

int each(fat_fs_t *fs, int n, char **args, fat_result_t (*op)(fat_fs_t *, const char *), bool want_dir) {
    int rc = 0;
    for (int i = 0; i < n; i++) {
        fat_info_t fno;
        // fat_unlink removes files and empty directories alike, so rm and rmdir are told apart
        // here by want_dir. A missing path passes this test and gets its error from op; for
        // fat_mkdir the flag has no effect.
        if (op == fat_unlink && fat_stat(fs, args[i], &fno) == FR_OK && ((fno.fattrib & AM_DIR) != 0) != want_dir) {
            fprintf(stderr, "kestrel drive: %s: %s\n", args[i], want_dir ? "not a directory" : "is a directory");
            rc = 1;
            continue;
        }
        fat_result_t r = op(fs, args[i]);
        if (r != FR_OK) {
            rc = fail(args[i], r);
        }
    }
    return rc;
}

void usage(void) {
    fprintf(stderr,
            "usage: kestrel drive [--flash FILE] [--usb-disk SOCKET] COMMAND PATH...\n"
            "  ls [PATH...]              list directories (default /)\n"
            "  cat PATH...               print files\n"
            "  get PATH [HOST_PATH]      copy a file from the drive\n"
            "  put HOST_PATH [PATH]      copy a file onto the drive\n"
            "  rm | mkdir | rmdir PATH...\n");
}

}  // namespace

int kestrel_cmd_drive(int argc, char **argv, const char *default_flash) {
    const char *flash = default_flash != nullptr ? default_flash : HOST_DEFAULT_FLASH_FILE;
    const char *sock = host_usb_disk_path;
    int i = 1;
    // An option is taken only with a value after it. An unknown one ends the loop, is taken as the
    // command and so reaches the usage text.
    while (i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-') {
        if (strcmp(argv[i], "--flash") == 0) {
            flash = argv[i + 1];
        } else if (strcmp(argv[i], "--usb-disk") == 0) {
            sock = argv[i + 1];
        } else {
            break;
        }
        i += 2;
    }
    if (i >= argc) {
        usage();
        return 2;
    }
    const char *cmd = argv[i++];
    int n = argc - i;
    char **args = argv + i;
    // The same default that host_board_main uses, so a board started on this flash file is found
    // without naming its socket.
    std::string sock_path = sock != nullptr ? sock : std::string(flash) + ".nbd";

    fat_fs_t *fs;
    static fat_fs_t nbd_fs;
    bool direct = false;
    // A successful connection settles the route: a mount failure after it is final and does not
    // fall back to the flash file, which the running board is using.
    if (nbd_client_connect(&nbd, sock_path.c_str())) {
        fs = &nbd_fs;
        fs->ops = &nbd_ops;
        fs->drv = nullptr;
        fs->part = 1;
        fat_result_t r = fat_mount(fs);
        if (r != FR_OK) {
            nbd_client_close(&nbd);
            return fail("the board's drive", r);
        }
    } else {
        char err[256];
        if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof err)) {
            fprintf(stderr, "kestrel drive: %s\n", err);
            return 1;
        }
        // The heap needs the board memory mapped above, and filesystem_init needs the flash file
        // opened below, so this order must hold.
        port_heap_init();
        if (!rtos_host_flash_open(flash, err, sizeof err)) {
            fprintf(stderr, "kestrel drive: %s\n", err);
            return 1;
        }
        if (!filesystem_init(true, false)) {
            fprintf(stderr, "kestrel drive: the flash file holds no usable drive\n");
            return 1;
        }
        fs = &filesystem_kestrel()->fatfs;
        direct = true;
    }

    int rc;
    if (strcmp(cmd, "ls") == 0) {
        rc = cmd_ls(fs, n, args);
    } else if (strcmp(cmd, "cat") == 0) {
        rc = 0;
        for (int k = 0; k < n; k++) {
            fat_result_t r = copy_out(fs, args[k], stdout);
            if (r != FR_OK) {
                rc = fail(args[k], r);
            }
        }
    } else if (strcmp(cmd, "get") == 0) {
        rc = cmd_get(fs, n, args);
    } else if (strcmp(cmd, "put") == 0) {
        rc = cmd_put(fs, n, args);
    } else if (strcmp(cmd, "rm") == 0) {
        rc = each(fs, n, args, fat_unlink, false);
    } else if (strcmp(cmd, "rmdir") == 0) {
        rc = each(fs, n, args, fat_unlink, true);
    } else if (strcmp(cmd, "mkdir") == 0) {
        rc = each(fs, n, args, fat_mkdir, true);
    } else {
        usage();
        rc = 2;
    }
    fflush(stdout);
    // The host's sync: on the board it is what starts the auto-reload.
    if (fat_sync_fs(fs) != FR_OK && rc == 0) {
        // Reported only when the command itself succeeded, so an earlier failure keeps its status
        // and message.
        rc = fail("sync", FR_DISK_ERR);
    }
    if (direct) {
        // The flush must come before the close, while the flash file can still take the writes.
        filesystem_flush();
        rtos_host_flash_close();
    } else {
        nbd_client_close(&nbd);
    }
    return rc;
}
