// Shared by the NBD fuzz target and the unit test that replays its corpus:
// one client byte stream (handshake options, then requests) into the
// simulator's NBD server over a socketpair, against a small RAM disk that
// refuses, loudly, any access outside itself.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "rtos/disk_access.h"
#include "sim/nbd.h"

constexpr uint32_t NBD_FUZZ_SECTORS = 64;
inline uint8_t nbd_fuzz_disk_bytes[NBD_FUZZ_SECTORS * 512];
inline bool nbd_fuzz_out_of_range = false;

inline bool nbd_fuzz_in_range(uint32_t start, uint32_t count) {
    bool ok = start <= NBD_FUZZ_SECTORS && count <= NBD_FUZZ_SECTORS - start;
    if (!ok) {
        std::fprintf(stderr, "nbd fuzz: the server asked for sectors %u+%u of %u\n", start, count, NBD_FUZZ_SECTORS);
        nbd_fuzz_out_of_range = true;
    }
    return ok;
}

inline int nbd_fuzz_disk_init(disk_info *) { return 0; }
inline int nbd_fuzz_disk_status(disk_info *) { return DISK_STATUS_OK; }
inline int nbd_fuzz_disk_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    if (!nbd_fuzz_in_range(start, count)) {
        return -5;
    }
    memcpy(buf, nbd_fuzz_disk_bytes + (size_t)start * 512, (size_t)count * 512);
    return 0;
}
inline int nbd_fuzz_disk_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    if (!nbd_fuzz_in_range(start, count)) {
        return -5;
    }
    memcpy(nbd_fuzz_disk_bytes + (size_t)start * 512, buf, (size_t)count * 512);
    return 0;
}
inline int nbd_fuzz_disk_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            *(uint32_t *)buf = NBD_FUZZ_SECTORS;
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *(uint32_t *)buf = 512;
            return 0;
        case DISK_IOCTL_GET_ERASE_BLOCK_SZ:
            *(uint32_t *)buf = 1;
            return 0;
        default:
            return 0;
    }
}

inline const char *nbd_fuzz_disk_name() {
    static const disk_operations ops = {nbd_fuzz_disk_init, nbd_fuzz_disk_status, nbd_fuzz_disk_read,
        nbd_fuzz_disk_write, nbd_fuzz_disk_ioctl};
    static disk_info info = {nullptr, "NBDFUZZ", &ops};
    static bool registered = disk_access_register(&info) == 0;
    if (!registered) {
        std::fprintf(stderr, "nbd fuzz: cannot register the RAM disk\n");
        std::abort();
    }
    return info.name;
}

// Sends data as the client (then closes its sending side), drains what the
// server answers, and serves the connection. Returns false when the server
// reached outside the disk.
inline bool nbd_fuzz_one(const uint8_t *data, size_t size) {
    const char *name = nbd_fuzz_disk_name();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::perror("nbd fuzz: socketpair");
        std::abort();
    }
    nbd_fuzz_out_of_range = false;
    std::thread client([&] {
        size_t off = 0;
        while (off < size) {
            ssize_t n = send(sv[0], data + off, size - off, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            off += (size_t)n;
        }
        shutdown(sv[0], SHUT_WR);
        uint8_t buf[4096];
        while (read(sv[0], buf, sizeof(buf)) > 0) {
        }
    });
    nbd_serve_connection(sv[1], name);
    close(sv[1]);  // the client's drain ends
    client.join();
    close(sv[0]);
    return !nbd_fuzz_out_of_range;
}
