// `kestrel run [--ram BYTES] [--mem-stats] FILE.py [ARG...]`: one interpreter run of a file,
// as the board runs its main file but without the supervisor around it.
//
// Program output goes to stdout, the traceback of an uncaught exception to
// stderr. The exit status is 0, 1 (uncaught exception), 130 (KeyboardInterrupt)
// or the SystemExit code. The file's directory is the program's filesystem:
// names are resolved inside it and can never leave it.
#include "host/commands.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extmod/vfs.h"
#include "host/main_thread.h"
#include "host/memory_map.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"

namespace {

struct run_ctx_t {
    const char *file;  // name inside the run directory
    int argc;          // the file and its arguments
    char **argv;
    bool mem_stats;    // report the heap's size at the end (for benchmarks)
};

// The real path of the run directory, without a trailing slash (empty for "/").
char run_root[PATH_MAX];
size_t run_root_len;

// Maps a program path ("/lib/m.py", "m.py", "./pkg/x") to the real host path
// inside the run directory. Fails for paths with ".." components and for
// anything that resolves (through links) outside the directory. Plain buffers
// only: the callers raise with nlr, which must not skip destructors.
bool host_path(const char *path, char out[PATH_MAX]) {
    char full[PATH_MAX];
    size_t len = run_root_len;
    memcpy(full, run_root, len);
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char *start = p;
        while (*p != '\0' && *p != '/') {
            ++p;
        }
        size_t n = (size_t)(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) {
            continue;
        }
        if ((n == 2 && start[0] == '.' && start[1] == '.') || len + 1 + n >= PATH_MAX) {
            return false;
        }
        full[len++] = '/';
        memcpy(full + len, start, n);
        len += n;
    }
    if (len == 0) {
        full[len++] = '/';
    }
    full[len] = '\0';
    if (realpath(full, out) == nullptr) {
        return false;
    }
    return strncmp(out, run_root, run_root_len) == 0 && (out[run_root_len] == '\0' || out[run_root_len] == '/');
}

vr_import_stat_t run_import_stat(const char *path) {
    char hp[PATH_MAX];
    struct stat st;
    if (!host_path(path, hp) || stat(hp, &st) != 0) {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return VR_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? VR_IMPORT_STAT_FILE : VR_IMPORT_STAT_NO_EXIST;
}

// Reads the whole file onto the Python heap (MemoryError when it does not fit)
// and hands it to an in-memory reader, which frees it when the lexer is done.
void run_import_reader(const char *path, vr_reader_t *reader) {
    char hp[PATH_MAX];
    struct stat st;
    if (!host_path(path, hp) || stat(hp, &st) != 0 || !S_ISREG(st.st_mode)) {
        vr_raise_OSError(2);  // ENOENT
    }
    FILE *f = fopen(hp, "rb");
    if (f == nullptr) {
        vr_raise_OSError(13);  // EACCES
    }
    size_t len = (size_t)st.st_size;
    // The handle is closed before anything below can raise.
    byte *buf = (byte *)m_malloc_maybe_without_collect(len == 0 ? 1 : len);
    size_t got = buf == nullptr ? 0 : fread(buf, 1, len, f);
    fclose(f);
    if (buf == nullptr) {
        m_malloc_fail(len);
    }
    if (got != len) {
        m_free(buf);
        vr_raise_OSError(5);  // EIO
    }
    vr_reader_new_mem(reader, buf, len, len == 0 ? 1 : len);
}

void print_stderr_strn(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stderr);
}
const vr_print_t stderr_print = {nullptr, print_stderr_strn};

size_t env_size(const char *name, size_t default_size) {
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0') {
        return default_size;
    }
    char *end = nullptr;
    unsigned long long n = strtoull(v, &end, 0);
    if (end == v || *end != '\0' || n == 0 || n > HOST_MAX_RAM_SIZE) {
        return default_size;
    }
    return (size_t)n;
}

int run_main(void *arg) {
    run_ctx_t *ctx = (run_ctx_t *)arg;
    size_t pystack_size = env_size("KESTREL_PYSTACK_SIZE", PYEXEC_DEFAULT_PYSTACK_SIZE);
    size_t heap_size = env_size("KESTREL_HEAP_START_SIZE", PYEXEC_DEFAULT_HEAP_SIZE);
    if (!pyexec_vr_start(pystack_size, heap_size)) {
        fprintf(stderr, "kestrel run: no memory for the interpreter\n");
        return 1;
    }
#if VIREO_VFS
    // The run directory is the program's root filesystem, as the drive is on
    // the board: open(), os, storage and imports all go through the mount table.
    vr_vfs_host_mount_root(run_root);
    (void)run_import_stat;
    (void)run_import_reader;
#else
    vr_set_import_stat_hook(run_import_stat);
    vr_set_import_reader_hook(run_import_reader);
#endif
    pyexec_set_error_print(&stderr_print);

    int code;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // sys.path as on the board; sys.argv is the file and its arguments.
        vr_obj_t path = VR_STATE_VM(sys_mutable[0]);
        vr_obj_list_append(path, vr_obj_new_str("/", 1));
        vr_obj_list_append(path, vr_obj_new_str("/lib", 4));
        vr_obj_t argv_list = VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_sys_argv_obj));
        for (int i = 0; i < ctx->argc; i++) {
            vr_obj_list_append(argv_list, vr_obj_new_str(ctx->argv[i], strlen(ctx->argv[i])));
        }
        nlr_pop();
        // KESTREL_FAIL_ALLOC=n makes the program's n-th heap allocation fail
        // (the allocation-failure sweep); start-up allocations are not counted.
        gc_fail_countdown = env_size("KESTREL_FAIL_ALLOC", 0);
        bool fail_armed = gc_fail_countdown != 0;
        code = pyexec_file(ctx->file, nullptr);
        if (fail_armed) {
            // The sweep learns from this line that n is past the program's
            // last allocation; the heap must still be sound either way.
            if (gc_fail_countdown != 0) {
                fprintf(stderr, "alloc-fail: not reached\n");
            }
            gc_fail_countdown = 0;
            gc_collect();
            gc_check_heap();
        }
    } else {
        vr_obj_print_exception(&stderr_print, VR_OBJ_FROM_PTR(nlr.ret_val));
        code = PYEXEC_RESULT_UNCAUGHT;
    }
    fflush(stdout);
    if (ctx->mem_stats) {
        // The heap grows only when a collection cannot satisfy a request, so
        // its final size is the run's high-water mark (to a growth step).
        gc_info_t info;
        gc_info(&info);
        fprintf(stderr, "heap-peak: %zu\nheap-used: %zu\n", info.total, info.used);
    }
    pyexec_set_error_print(nullptr);
    vr_set_import_stat_hook(nullptr);
    vr_set_import_reader_hook(nullptr);
    pyexec_vr_cleanup();
    if (code & PYEXEC_RESULT_SYSTEM_EXIT) {
        return code & 0xFF;
    }
    if (code & PYEXEC_RESULT_RELOAD) {
        return 0;
    }
    return code;
}

// Ctrl-C reaches the program the way the console's interrupt character does on
// the board: a thread of its own takes SIGINT and schedules the
// KeyboardInterrupt, which the interpreter raises at its next check point.
void *sigint_thread(void *) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0 && sig == SIGINT) {
            vr_sched_keyboard_interrupt();
        }
    }
    return nullptr;
}

void usage(void) {
    fprintf(stderr, "usage: kestrel run [--ram BYTES] [--mem-stats] FILE.py [ARG...]\n");
}

}  // namespace

int kestrel_cmd_run(int argc, char **argv) {
    int i = 1;
    size_t ram_size = 0;
    bool mem_stats = false;
    while (i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
        if (strcmp(argv[i], "--mem-stats") == 0) {
            mem_stats = true;
            i += 1;
        } else if (strcmp(argv[i], "--ram") == 0 && i + 1 < argc) {
            char *end = nullptr;
            unsigned long long n = strtoull(argv[i + 1], &end, 0);
            if (end != argv[i + 1] && (*end == 'K' || *end == 'k') && end[1] == '\0') {
                n *= 1024;
                ++end;
            } else if (end != argv[i + 1] && *end == 'M' && end[1] == '\0') {
                n *= 1024 * 1024;
                ++end;
            }
            if (end == argv[i + 1] || *end != '\0' || n == 0 || n > HOST_MAX_RAM_SIZE) {
                fprintf(stderr, "kestrel run: --ram needs a size in bytes (e.g. 532480, 0x82000 or 1M)\n");
                return 2;
            }
            ram_size = (size_t)n;
            i += 2;
        } else {
            fprintf(stderr, "kestrel run: unknown option %s\n", argv[i]);
            usage();
            return 2;
        }
    }
    if (i >= argc) {
        usage();
        return 2;
    }
    const char *file = argv[i];
    char err[256];
    if (ram_size != 0 && !host_map_board_memory(ram_size, err, sizeof(err))) {
        fprintf(stderr, "kestrel run: %s\n", err);
        return 2;
    }

    // The run directory is the file's directory; the program knows the file
    // by its name inside it.
    char resolved[PATH_MAX];
    if (realpath(file, resolved) == nullptr) {
        fprintf(stderr, "kestrel run: cannot open %s\n", file);
        return 2;
    }
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "kestrel run: %s is not a file\n", file);
        return 2;
    }
    char *slash = strrchr(resolved, '/');
    const char *name = slash + 1;
    run_root_len = (size_t)(slash - resolved);
    memcpy(run_root, resolved, run_root_len);
    run_root[run_root_len] = '\0';

    port_heap_init();

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, sigint_thread, nullptr) == 0) {
        pthread_detach(tid);
    }

    // Line by line, so that whoever reads the output through a pipe sees each
    // line when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    run_ctx_t ctx = {name, argc - i, argv + i, mem_stats};
    int rc = host_run_main_thread(run_main, &ctx);
    fflush(stdout);
    fflush(stderr);
    return rc < 0 ? 1 : rc;
}
