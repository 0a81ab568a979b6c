// NBD client: negotiation with GO, then READ/WRITE/FLUSH/DISC requests.
#include "sim/nbd_client.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t IHAVEOPT = 0x49484156454F5054ull;

// Reads exactly n bytes, looping because a stream socket may hand over fewer at a time. End of
// stream and errors both give false, and buf may then be partly filled.
bool rd(int fd, void *buf, size_t n) {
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

bool wr(int fd, const void *buf, size_t n) {
    const uint8_t *p = (const uint8_t *)buf;
    while (n > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into a plain failure; otherwise SIGPIPE would
        // end the process by default.
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// Appends the low bytes of x, most significant first as NBD sends them: put(v, 7, 4) adds 00 00 00
// 07.
void put(std::vector<uint8_t> &v, uint64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) {
        v.push_back((uint8_t)(x >> (8 * i)));
    }
}

uint64_t get(const uint8_t *p, int bytes) {
    uint64_t x = 0;
    for (int i = 0; i < bytes; i++) {
        x = (x << 8) | p[i];
    }
    return x;
}

// Sends one request and waits for its reply, so only one is outstanding and the constant handle 1
// is enough. Returns 0, the server's error number, or 5 (EIO) when the socket fails or the reply
// magic is wrong.
uint32_t request(nbd_client_t *c, uint16_t type, uint64_t offset, uint32_t len, const void *out, void *in) {
    std::vector<uint8_t> v;
    put(v, 0x25609513, 4);
    put(v, 0, 2);
    put(v, type, 2);
    put(v, 1, 8);
    put(v, offset, 8);
    put(v, len, 4);
    if (!wr(c->fd, v.data(), v.size()) || (out != nullptr && !wr(c->fd, out, len))) {
        return 5;
    }
    // DISC has no reply, so there is nothing to wait for.
    if (type == 2) {
        return 0;
    }
    uint8_t rep[16];
    if (!rd(c->fd, rep, 16) || get(rep, 4) != 0x67446698) {
        return 5;
    }
    uint32_t err = (uint32_t)get(rep + 4, 4);
    // An error reply carries no data; reading len bytes after one would block or eat the next
    // reply.
    if (err == 0 && in != nullptr && !rd(c->fd, in, len)) {
        return 5;
    }
    return err;
}

}  // namespace

bool nbd_client_connect(nbd_client_t *c, const char *socket_path) {
    c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (c->fd < 0 || strlen(socket_path) >= sizeof a.sun_path) {
        return false;
    }
    strcpy(a.sun_path, socket_path);
    if (connect(c->fd, (sockaddr *)&a, sizeof a) != 0) {
        close(c->fd);
        return false;
    }
    uint8_t hello[18];
    std::vector<uint8_t> v;
    put(v, 3, 4);
    put(v, IHAVEOPT, 8);
    put(v, 7, 4);  // GO, default export, no info requests
    // Six bytes of option data follow: a 4-byte name length and a 2-byte request count, both 0.
    put(v, 6, 4);
    put(v, 0, 4);
    put(v, 0, 2);
    if (!rd(c->fd, hello, 18) || get(hello, 8) != 0x4e42444d41474943ull || !wr(c->fd, v.data(), v.size())) {
        close(c->fd);
        return false;
    }
    c->size = 0;
    // Option replies come until the ack (type 1). Each header holds the type at byte 12 and the
    // data length at byte 16.
    for (;;) {
        uint8_t rep[20];
        if (!rd(c->fd, rep, 20)) {
            break;
        }
        uint32_t type = (uint32_t)get(rep + 12, 4);
        uint32_t len = (uint32_t)get(rep + 16, 4);
        std::vector<uint8_t> data(len);
        if (len > 65536 || (len > 0 && !rd(c->fd, data.data(), len))) {
            break;
        }
        // In the export info block, the 8-byte size follows the 2-byte info type.
        if (type == 3 && len >= 10 && get(data.data(), 2) == 0) {
            c->size = get(data.data() + 2, 8);
        } else if (type == 1) {
            return true;
        } else {
            break;
        }
    }
    close(c->fd);
    return false;
}

uint32_t nbd_client_read(nbd_client_t *c, uint64_t offset, void *buf, uint32_t len) {
    return request(c, 0, offset, len, nullptr, buf);
}

uint32_t nbd_client_write(nbd_client_t *c, uint64_t offset, const void *buf, uint32_t len) {
    return request(c, 1, offset, len, buf, nullptr);
}

uint32_t nbd_client_flush(nbd_client_t *c) { return request(c, 3, 0, 0, nullptr, nullptr); }

void nbd_client_close(nbd_client_t *c) {
    request(c, 2, 0, 0, nullptr, nullptr);
    close(c->fd);
    c->fd = -1;
}
