// NBD server: one client at a time, on a thread of its own. Only the fixed
// newstyle negotiation is offered (EXPORT_NAME, GO, INFO, LIST, ABORT;
// anything else, structured replies included, is answered "unsupported",
// so clients fall back to simple replies).
#include "sim/nbd.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rtos/disk_access.h"
#include "rtos/zephyr_shim.h"

namespace {

constexpr uint64_t NBDMAGIC = 0x4e42444d41474943ull;
constexpr uint64_t IHAVEOPT = 0x49484156454F5054ull;
constexpr uint64_t REPLY_MAGIC = 0x3e889045565a9ull;
constexpr uint32_t REQUEST_MAGIC = 0x25609513;
constexpr uint32_t SIMPLE_REPLY_MAGIC = 0x67446698;
constexpr uint16_t FLAG_FIXED_NEWSTYLE = 1, FLAG_NO_ZEROES = 2;
constexpr uint16_t TFLAG_HAS_FLAGS = 1, TFLAG_SEND_FLUSH = 4;
constexpr uint32_t OPT_EXPORT_NAME = 1, OPT_ABORT = 2, OPT_LIST = 3, OPT_INFO = 6, OPT_GO = 7;
constexpr uint32_t REP_ACK = 1, REP_SERVER = 2, REP_INFO = 3, REP_ERR_UNSUP = 0x80000001u,
                   REP_ERR_INVALID = 0x80000003u;
constexpr uint16_t CMD_READ = 0, CMD_WRITE = 1, CMD_DISC = 2, CMD_FLUSH = 3;
constexpr uint32_t E_PERM = 1, E_IO = 5, E_INVAL = 22;
constexpr uint32_t MAX_REQUEST = 32u << 20;  // larger transfers are refused

std::string socket_file;
std::string disk;
// -1 means no server is running; nbd_server_stop relies on this to return early.
int listen_fd = -1;
// The connection being served, or -1. Atomic because nbd_server_stop reads it from another thread
// to cut a client off.
std::atomic<int> client_fd{-1};
std::atomic<bool> stopping;
// On the heap, never destroyed: the process may end while it serves.
std::thread *server_thread;

// Loops because a stream read may return fewer bytes than asked. End of stream before n bytes
// counts as failure, so callers never act on a partial header or payload.
bool read_all(int fd, void *buf, size_t n) {
    uint8_t *p = (uint8_t *)buf;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n) {
    const uint8_t *p = (const uint8_t *)buf;
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE could end
        // the whole simulator. It also means fd must be a socket.
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// Appends the low bytes of x, most significant first: x = 0x0102 with bytes = 2 appends 01, then
// 02. get_be is the inverse.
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

uint64_t export_size() {
    uint32_t n = 0;
    if (disk_access_ioctl(disk.c_str(), DISK_IOCTL_GET_SECTOR_COUNT, &n) != 0) {
        return 0;
    }
    // Widened before multiplying, since 8388608 sectors of 512 bytes already exceed 32 bits. A
    // failed query yields 0 above, which makes transmission refuse every read or write of non-zero
    // length.
    return (uint64_t)n * 512;
}

bool option_reply(int fd, uint32_t opt, uint32_t type, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> v;
    put_be(v, REPLY_MAGIC, 8);
    put_be(v, opt, 4);
    put_be(v, type, 4);
    put_be(v, data.size(), 4);
    v.insert(v.end(), data.begin(), data.end());
    return write_all(fd, v.data(), v.size());
}

// Negotiation; true when the client moves on to transmission.
bool negotiate(int fd) {
    std::vector<uint8_t> hello;
    put_be(hello, NBDMAGIC, 8);
    put_be(hello, IHAVEOPT, 8);
    put_be(hello, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES, 2);
    if (!write_all(fd, hello.data(), hello.size())) {
        return false;
    }
    uint8_t cflags[4];
    if (!read_all(fd, cflags, 4)) {
        return false;
    }
    bool no_zeroes = (get_be(cflags, 4) & FLAG_NO_ZEROES) != 0;
    (void)disk_access_init(disk.c_str());
    for (;;) {
        uint8_t h[16];
        // An option header is 16 bytes: magic (8), option (4), payload length (4). A wrong magic
        // means the stream is out of step, so the connection is dropped.
        if (!read_all(fd, h, 16) || get_be(h, 8) != IHAVEOPT) {
            return false;
        }
        uint32_t opt = (uint32_t)get_be(h + 8, 4);
        uint32_t len = (uint32_t)get_be(h + 12, 4);
        if (len > 65536) {
            return false;
        }
        // The payload is taken in before the option is looked at, so that even an unsupported
        // option leaves the stream at the next header.
        std::vector<uint8_t> data(len);
        if (len > 0 && !read_all(fd, data.data(), len)) {
            return false;
        }
        uint16_t tflags = TFLAG_HAS_FLAGS | TFLAG_SEND_FLUSH;
        // This option has no error reply and ends negotiation at once: size and flags go out bare,
        // without the option_reply framing. The 124 padding bytes follow unless the client
        // declined them, giving 134 bytes instead of 10.
        if (opt == OPT_EXPORT_NAME) {
            std::vector<uint8_t> v;
            put_be(v, export_size(), 8);
            put_be(v, tflags, 2);
            if (!no_zeroes) {
                v.resize(v.size() + 124, 0);
            }
            return write_all(fd, v.data(), v.size());
        }
        if (opt == OPT_ABORT) {
            option_reply(fd, opt, REP_ACK, {});
            return false;
        }
        if (opt == OPT_LIST) {
            std::vector<uint8_t> v;
            put_be(v, 0, 4);  // the default export, named ""
            if (!option_reply(fd, opt, REP_SERVER, v) || !option_reply(fd, opt, REP_ACK, {})) {
                return false;
            }
            continue;
        }
        if (opt == OPT_GO || opt == OPT_INFO) {
            // The payload holds a name length (4), the name, and a count of information requests
            // (2), hence the minimum of 6. A name length of 5 in a 10-byte payload gives 11 > 10
            // and is refused. get_be returns 64 bits, so adding 6 cannot wrap. The name is not
            // compared: there is one disk to serve.
            if (len < 6 || get_be(data.data(), 4) + 6 > len) {
                if (!option_reply(fd, opt, REP_ERR_INVALID, {})) {
                    return false;
                }
                continue;
            }
            std::vector<uint8_t> v;
            put_be(v, 0, 2);  // NBD_INFO_EXPORT
            put_be(v, export_size(), 8);
            put_be(v, tflags, 2);
            if (!option_reply(fd, opt, REP_INFO, v) || !option_reply(fd, opt, REP_ACK, {})) {
                return false;
            }
            // INFO only asks, so negotiation goes on; GO gets the same answers and then starts
            // transmission.
            if (opt == OPT_GO) {
                return true;
            }
            continue;
        }
        if (!option_reply(fd, opt, REP_ERR_UNSUP, {})) {
            return false;
        }
    }
}

// Echoes the client's 8-byte handle so it can match the reply to its request. Data is dropped when
// error is set, because after a failed disk read the caller still passes its full buffer.
bool simple_reply(int fd, uint32_t error, const uint8_t *handle, const uint8_t *data, size_t len) {
    std::vector<uint8_t> v;
    put_be(v, SIMPLE_REPLY_MAGIC, 4);
    put_be(v, error, 4);
    v.insert(v.end(), handle, handle + 8);
    if (error == 0 && data != nullptr) {
        v.insert(v.end(), data, data + len);
    }
    return write_all(fd, v.data(), v.size());
}

uint32_t nbd_error(int r) { return r == -ZEPHYR_EPERM ? E_PERM : E_IO; }

// Serves requests one after another until the client disconnects, the stream breaks or a magic is
// wrong. A refused or failed request normally gets an error reply and the loop carries on. The
// 28-byte header is magic (4), flags (2), type (2), handle (8), offset (8), length (4).
void transmission(int fd) {
    std::vector<uint8_t> buf;
    for (;;) {
        uint8_t h[28];
        if (!read_all(fd, h, 28) || get_be(h, 4) != REQUEST_MAGIC) {
            return;
        }
        uint16_t type = (uint16_t)get_be(h + 6, 2);
        const uint8_t *handle = h + 8;
        uint64_t offset = get_be(h + 16, 8);
        uint32_t length = (uint32_t)get_be(h + 24, 4);
        // Written so that an offset near 2^64 cannot wrap past the check.
        uint64_t size = export_size();
        // With size 1048576 and offset 1048064, 512 bytes remain: length 512 passes, 1024 is
        // refused. offset <= size must be tested before the subtraction, which would otherwise
        // wrap.
        bool aligned = offset % 512 == 0 && length % 512 == 0 && length <= MAX_REQUEST && offset <= size &&
                       length <= size - offset;
        switch (type) {
            case CMD_READ: {
                uint32_t err = aligned ? 0 : E_INVAL;
                // An error reply carries no data: nothing to allocate for a
                // refused (perhaps 4 GiB) length.
                buf.assign(aligned ? length : 0, 0);
                if (err == 0 && length > 0) {
                    // The disk layer counts in 512-byte sectors. The sector number fits 32 bits
                    // because the checked offset lies below a size built from a 32-bit sector
                    // count.
                    int r = disk_access_read(disk.c_str(), buf.data(), (uint32_t)(offset / 512), length / 512);
                    err = r == 0 ? 0 : nbd_error(r);
                }
                if (!simple_reply(fd, err, handle, buf.data(), buf.size())) {
                    return;
                }
                break;
            }
            case CMD_WRITE: {
                if (length > MAX_REQUEST) {
                    return;  // cannot even take the data in
                }
                buf.resize(length);
                // The payload follows the header even when the request will be refused, so it is
                // read before any error reply; left unread, it would be taken for the next header.
                if (length > 0 && !read_all(fd, buf.data(), length)) {
                    return;
                }
                uint32_t err = aligned ? 0 : E_INVAL;
                if (err == 0 && length > 0) {
                    int r = disk_access_write(disk.c_str(), buf.data(), (uint32_t)(offset / 512), length / 512);
                    err = r == 0 ? 0 : nbd_error(r);
                }
                if (!simple_reply(fd, err, handle, nullptr, 0)) {
                    return;
                }
                break;
            }
            case CMD_FLUSH: {
                int r = disk_access_ioctl(disk.c_str(), DISK_IOCTL_CTRL_SYNC, nullptr);
                if (!simple_reply(fd, r == 0 ? 0 : E_IO, handle, nullptr, 0)) {
                    return;
                }
                break;
            }
            // A disconnect gets no reply; serve closes the socket.
            case CMD_DISC:
                return;
            default:
                if (!simple_reply(fd, E_INVAL, handle, nullptr, 0)) {
                    return;
                }
                break;
        }
    }
}

void serve() {
    while (!stopping) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Published before stopping is tested, while nbd_server_stop sets stopping before it reads
        // client_fd. Whichever runs first, either this thread sees the stop or the stop sees this
        // client and shuts it down.
        client_fd = fd;
        if (!stopping && negotiate(fd)) {
            transmission(fd);
        }
        // Cleared before the close, so that a later stop does not pick up a descriptor number that
        // may have been reused.
        client_fd = -1;
        close(fd);
    }
}

}  // namespace

bool nbd_server_start(const char *socket_path, const char *disk_name, char *err, size_t err_len) {
    sockaddr_un addr{};
    // >= keeps room for the terminating zero that strcpy writes.
    if (strlen(socket_path) >= sizeof addr.sun_path) {
        snprintf(err, err_len, "socket path too long: %s", socket_path);
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        snprintf(err, err_len, "cannot create a socket: %s", strerror(errno));
        return false;
    }
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, socket_path);
    // A socket left by an earlier run is replaced, anything else is kept.
    struct stat st;
    // lstat does not follow links, so a symbolic link at this path is not removed and the bind
    // fails.
    if (lstat(socket_path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        unlink(socket_path);
    }
    // Owner-only from the moment it exists: the umask covers the bind.
    mode_t old = umask(0177);
    int r = bind(fd, (sockaddr *)&addr, sizeof addr);
    umask(old);
    if (r != 0 || listen(fd, 1) != 0) {
        snprintf(err, err_len, "cannot listen on %s: %s", socket_path, strerror(errno));
        close(fd);
        return false;
    }
    chmod(socket_path, 0600);
    listen_fd = fd;
    socket_file = socket_path;
    disk = disk_name;
    stopping = false;
    // Started last, because the thread reads listen_fd, disk and stopping as soon as it runs.
    server_thread = new std::thread(serve);
    // The socket goes when the process ends (a reboot replaces it anyway).
    static bool cleanup_registered;
    // The server can be started again after a stop, but one exit handler is enough: it looks up
    // socket_file when it runs.
    if (!cleanup_registered) {
        cleanup_registered = true;
        atexit([] {
            if (!socket_file.empty()) {
                unlink(socket_file.c_str());
            }
        });
    }
    return true;
}

// Serves one connected socket on the caller's thread and leaves it open for the caller to close.
// It sets the same disk name the server thread uses, so the two are not meant to run side by side.
void nbd_serve_connection(int fd, const char *disk_name) {
    disk = disk_name;
    if (negotiate(fd)) {
        transmission(fd);
    }
}

void nbd_server_stop(void) {
    if (listen_fd < 0) {
        return;
    }
    stopping = true;
    // Wakes the thread out of a blocking accept, which then fails and ends serve.
    shutdown(listen_fd, SHUT_RDWR);
    int c = client_fd;
    if (c >= 0) {
        shutdown(c, SHUT_RDWR);  // a connected client ends too
    }
    if (server_thread != nullptr) {
        // Joined before listen_fd is closed, so the thread cannot call accept on a closed or
        // reused descriptor.
        server_thread->join();
        delete server_thread;
        server_thread = nullptr;
    }
    close(listen_fd);
    listen_fd = -1;
    unlink(socket_file.c_str());
}
