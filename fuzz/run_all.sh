#!/bin/sh
# Builds every libFuzzer target and runs each for a bounded time.
#
#   fuzz/run_all.sh [TARGET...]      (default: every *_fuzz target of the build)
#
# FUZZ_SECONDS (default 60) is each target's budget, FUZZ_BUILD (default
# build-fuzz) the build directory, FUZZ_JOBS (default 1) the number of
# libFuzzer workers per target. New inputs go to <build>/fuzz-corpus-<name>
# beside the seed corpus fuzz/corpus/<name>; crashing inputs are written to
# <build>/fuzz-artifacts/<target>/. The exit status is non-zero when any target
# found a crash, a hang or ran out of memory.
set -u
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${FUZZ_JOBS:-1}

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON >/dev/null || exit 2
fi
if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(ninja -C "$BUILD" -t targets all 2>/dev/null |
              sed -n 's/^\([a-z0-9_]*_fuzz\): .*/\1/p' | grep -v '^cmake_' | sort -u)
fi
if [ -z "$targets" ]; then
    echo "run_all: no fuzz targets in $BUILD" >&2
    exit 2
fi
# shellcheck disable=SC2086
cmake --build "$BUILD" --target $targets || exit 2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=""
for t in $targets; do
    name=${t%_fuzz}
    scratch="$BUILD/fuzz-corpus-$name"
    artifacts="$BUILD/fuzz-artifacts/$t"
    mkdir -p "$scratch" "$artifacts"
    seeds=""
    parallel=""
    [ "$JOBS" -gt 1 ] && parallel="-jobs=$JOBS -workers=$JOBS"
    [ -d "fuzz/corpus/$name" ] && seeds="fuzz/corpus/$name"
    [ -f "fuzz/corpus/$name.dirs" ] && seeds="$seeds $(cat "fuzz/corpus/$name.dirs")"
    echo "== $t: $SECONDS_EACH s"
    # shellcheck disable=SC2086
    if ! "$BUILD/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 \
            -max_len=4096 $parallel -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$scratch" $seeds >"$BUILD/fuzz-$t.log" 2>&1; then
        echo "   FAILED: see $BUILD/fuzz-$t.log and $artifacts/"
        tail -n 30 "$BUILD/fuzz-$t.log" | sed 's/^/   | /'
        failed="$failed $t"
    else
        grep -E '^(stat::number_of_executed_units|#[0-9]+.*DONE)' "$BUILD/fuzz-$t.log" | tail -n 1 | sed 's/^/   /'
    fi
done
if [ -n "$failed" ]; then
    echo "run_all: failures in:$failed"
    exit 1
fi
echo "run_all: every target ran clean for ${SECONDS_EACH} s"
