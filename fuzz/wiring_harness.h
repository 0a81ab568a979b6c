// Shared by the wiring-file fuzz target and the unit test that replays its
// corpus: text loaded as a wiring file must give a valid board or one line
// "FILE:LINE: problem", never a crash.
//
// Inputs naming files (file, image, link: the loader opens, creates or
// replaces them), a UART pseudo-terminal (pty) or a panel (model: panels
// stay attached for the process, with their frame buffers) are skipped, as
// are backslashes (double-quoted escapes could spell those words).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/hw.h"

inline bool wiring_fuzz_skipped(const std::string &text) {
    static const char *const words[] = {"\\", "file", "image", "link", "pty", "model"};
    for (const char *w : words) {
        if (text.find(w) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The loader reads a named file: one memory file, rewritten per input.
inline const char *wiring_fuzz_path(int *fd_out) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("wiring", 0);
        if (fd < 0) {
            std::perror("wiring fuzz: memfd_create");
            std::abort();
        }
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    }
    *fd_out = fd;
    return path;
}

// False when the loader failed without a "PATH:LINE: problem" message.
inline bool wiring_fuzz_one(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    if (wiring_fuzz_skipped(text)) {
        return true;
    }
    int fd;
    const char *path = wiring_fuzz_path(&fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) {
        std::perror("wiring fuzz: write");
        std::abort();
    }
    sim_wiring_forget();
    char err[512] = "";
    if (sim_wiring_load(path, err, sizeof(err))) {
        return true;
    }
    size_t n = strlen(path);
    const char *p = err + n;
    bool framed = strncmp(err, path, n) == 0 && *p == ':' && isdigit((unsigned char)p[1]);
    if (framed) {
        p += 1;
        while (isdigit((unsigned char)*p)) {
            ++p;
        }
        framed = p[0] == ':' && p[1] == ' ' && p[2] != '\0' && strchr(err, '\n') == nullptr;
    }
    if (!framed) {
        std::fprintf(stderr, "wiring fuzz: unframed error '%s'\n", err);
    }
    return framed;
}
