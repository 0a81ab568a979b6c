// A small NBD client (fixed newstyle, simple replies) for the host's drive
// command: the running board's disk as 512-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

struct nbd_client_t {
    int fd;
    uint64_t size;  // bytes
};

// False when nothing listens at socket_path (no board running).
bool nbd_client_connect(nbd_client_t *c, const char *socket_path);
// 0 or the server's error number (EPERM for a refused write).
uint32_t nbd_client_read(nbd_client_t *c, uint64_t offset, void *buf, uint32_t len);
uint32_t nbd_client_write(nbd_client_t *c, uint64_t offset, const void *buf, uint32_t len);
uint32_t nbd_client_flush(nbd_client_t *c);
void nbd_client_close(nbd_client_t *c);
