// The board's USB mass-storage disk served over the NBD protocol (fixed
// newstyle handshake; READ, WRITE, FLUSH, DISC) on a Unix socket that only
// its owner may use. Any NBD client can read or mount the drive; FLUSH is
// the host's sync.
#pragma once

#include <cstddef>

// Start serving disk_name (a disk of the disk-access layer) at socket_path
// (replacing a stale socket). False with a message in err.
bool nbd_server_start(const char *socket_path, const char *disk_name, char *err, size_t err_len);
// Stop serving and remove the socket.
void nbd_server_stop(void);
// Serves one client already connected on fd (its handshake, then its
// requests until it disconnects) for disk_name, on the calling thread; fd
// stays open. For tests and fuzzing over a socketpair; not while the
// listening server runs.
void nbd_serve_connection(int fd, const char *disk_name);
