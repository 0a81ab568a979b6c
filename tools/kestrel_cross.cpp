// kestrel-cross: compiles a Python source file on the host with the firmware's
// own compiler and writes it as a compiled module file (.vry), or prints the
// bytecode of a .py or .vry file.
//
//   kestrel-cross FILE.py [-o FILE.vry] [-s SOURCE_NAME]
//   kestrel-cross --disassemble FILE.py|FILE.vry [-s SOURCE_NAME]
//
// The source name (default: FILE as given) is recorded in the file and is what
// tracebacks show for the compiled module's frames; give the name the module
// has on the board (e.g. "lib/m.py") when it differs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/main_thread.h"
#include "host/memory_map.h"
#include "rtos/host.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"

namespace {

// Turns one input file into either a bytecode listing on stdout or a compiled module on disk. main
// parses the arguments into a job, reads the whole input into memory, maps the board memory and
// sets up the port heap, and only then runs cross_main through host_run_main_thread. cross_main
// leaves the compiled bytes in the job's output string, and main writes them out after it has
// returned 0, so a compile error leaves an existing output file untouched. The exit status is 0 on
// success, 1 when the work fails and 2 when the command line is rejected.
struct cross_args_t {
    const char *input = nullptr;
    const char *output = nullptr;
    const char *source_name = nullptr;
    bool disassemble = false;
};

struct cross_job_t {
    cross_args_t args;
    std::vector<unsigned char> input;
    std::string output;
    int status = 0;
};

// data must point to a std::string; appending by length keeps zero bytes in the compiled module.
void print_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

void print_to_stderr(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stderr);
}

void print_to_stdout(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

// The length test keeps s + n - m from pointing before the string. For "a.vry", n is 5 and m is 4,
// so the comparison starts at index 1. Case matters: "a.VRY" does not match.
bool ends_with(const char *s, const char *suffix) {
    size_t n = strlen(s);
    size_t m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

// Runs on the interpreter's thread. Only plain data is alive across the nlr
// region: the host-side buffers belong to the job, which outlives it.
int cross_main(void *arg) {
    cross_job_t *job = static_cast<cross_job_t *>(arg);
    if (!pyexec_vr_start(PYEXEC_DEFAULT_PYSTACK_SIZE, 64 * 1024)) {
        fprintf(stderr, "kestrel-cross: no memory for the interpreter\n");
        return 1;
    }
    int status = 0;
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass; an exception raised below comes back here with a
    // nonzero result and takes the else branch. That jump runs no C++ destructors.
    if (nlr_push(&nlr) == 0) {
        const char *name = job->args.source_name ? job->args.source_name : job->args.input;
        qstr source = qstr_from_str(name);
        vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
        memset(ctx, 0, sizeof(*ctx));
        vr_print_t out = {&job->output, print_to_string};
        vr_print_t stdout_print = {nullptr, print_to_stdout};
        // main lets a .vry input through only with --disassemble, so this branch just prints.
        if (ends_with(job->args.input, ".vry")) {
            vr_compiled_module_t cm = {ctx, nullptr};
            vr_raw_code_load_mem(job->input.data(), job->input.size(), &cm);
            vr_bytecode_print(&stdout_print, cm.rc, &ctx->constants);
        } else {
            vr_lexer_t *lex = vr_lexer_new_from_str_len(source, (const char *)job->input.data(), job->input.size(), 0);
            vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
            size_t n_qstr = 0;
            size_t n_obj = 0;
            vr_raw_code_t *rc = vr_compile_to_raw_code(&tree, source, false, ctx, &n_qstr, &n_obj);
            if (job->args.disassemble) {
                vr_bytecode_print(&stdout_print, rc, &ctx->constants);
            } else {
                // Needs the two counts that the compile call filled in. If saving raises midway,
                // the partial bytes stay in the job, but status 1 stops main from writing them.
                vr_raw_code_save(&out, rc, &ctx->constants, n_qstr, n_obj);
            }
        }
        nlr_pop();
    } else {
        vr_print_t err = {nullptr, print_to_stderr};
        // The exception belongs to the interpreter, so it is printed before the cleanup below.
        vr_obj_print_exception(&err, VR_OBJ_FROM_PTR(nlr.ret_val));
        status = 1;
    }
    fflush(stdout);
    pyexec_vr_cleanup();
    return status;
}

int usage() {
    fprintf(stderr,
        "usage: kestrel-cross FILE.py [-o FILE.vry] [-s SOURCE_NAME]\n"
        "       kestrel-cross --disassemble FILE.py|FILE.vry [-s SOURCE_NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    cross_job_t job;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // A trailing "-o" with no value fails this test and ends at the usage error further down.
        if (strcmp(a, "-o") == 0 && i + 1 < argc) {
            job.args.output = argv[++i];
        } else if (strcmp(a, "-s") == 0 && i + 1 < argc) {
            job.args.source_name = argv[++i];
        } else if (strcmp(a, "--disassemble") == 0 || strcmp(a, "-d") == 0) {
            job.args.disassemble = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            // A lone "-" is not an option here; it is taken as a file name.
            return usage();
        } else if (job.args.input == nullptr) {
            job.args.input = a;
        } else {
            return usage();
        }
    }
    if (job.args.input == nullptr || (job.args.disassemble && job.args.output != nullptr)) {
        return usage();
    }
    if (!job.args.disassemble && ends_with(job.args.input, ".vry")) {
        fprintf(stderr, "kestrel-cross: %s is already compiled (use --disassemble)\n", job.args.input);
        return 2;
    }
    FILE *f = fopen(job.args.input, "rb");
    if (f == nullptr) {
        fprintf(stderr, "kestrel-cross: can't open %s\n", job.args.input);
        return 1;
    }
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        job.input.insert(job.input.end(), chunk, chunk + n);
    }
    // fread returns 0 both at end of file and on error, so ferror tells them apart, and it has to
    // be asked before fclose.
    bool read_error = ferror(f) != 0;
    fclose(f);
    if (read_error) {
        fprintf(stderr, "kestrel-cross: can't read %s\n", job.args.input);
        return 1;
    }

    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        fprintf(stderr, "kestrel-cross: %s\n", err);
        return 1;
    }
    // The RTOS log (heap set-up notes) is not the tool's output.
    FILE *log = fopen("/dev/null", "w");
    if (log != nullptr) {
        rtos_host_set_log(log);
    }
    port_heap_init();
    int status = host_run_main_thread(cross_main, &job);
    // cross_main returns only 0 or 1; a negative status from host_run_main_thread becomes 1.
    if (status != 0 || job.args.disassemble || ends_with(job.args.input, ".vry")) {
        return status < 0 ? 1 : status;
    }

    std::string out_name;
    if (job.args.output != nullptr) {
        out_name = job.args.output;
    } else {
        out_name = job.args.input;
        if (ends_with(job.args.input, ".py")) {
            // "lib/m.py" becomes "lib/m.vry", while "m.txt" keeps its ending and becomes
            // "m.txt.vry".
            out_name.resize(out_name.size() - 3);
        }
        out_name += ".vry";
    }
    FILE *o = fopen(out_name.c_str(), "wb");
    if (o == nullptr) {
        fprintf(stderr, "kestrel-cross: can't create %s\n", out_name.c_str());
        return 1;
    }
    bool ok = fwrite(job.output.data(), 1, job.output.size(), o) == job.output.size();
    // fclose flushes buffered bytes, so its failure counts as a write error. It stands first in
    // the condition so that the file is closed even after a short write.
    ok = fclose(o) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "kestrel-cross: can't write %s\n", out_name.c_str());
        return 1;
    }
    return 0;
}
