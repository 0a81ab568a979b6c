// Sanitizer defaults built into every executable of a sanitizer build, so that
// a test run by hand behaves as under `make test`. The collector scans the real
// C stack for roots, so locals must not move to fake stacks; the board's memory
// is never handed back, so leak reports would only be noise.
extern "C" const char *__asan_default_options() {
    return "detect_stack_use_after_return=0:detect_leaks=0";
}

extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
