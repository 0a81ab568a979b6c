# The two set-up commands: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
STRESS_BUILD ?= build-gc-stress
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The collector scans the real C stack, so no fake stacks; leaks are not
# errors (the board's memory is never returned to the host).
TEST_ENV = ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: run test test-gc-stress setup build build-asan build-gc-stress bench clean fuzz robust

setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DKESTREL_SANITIZE=ON

$(STRESS_BUILD)/build.ninja:
	cmake -S . -B $(STRESS_BUILD) $(CMAKE_FLAGS) -DKESTREL_GC_STRESS=ON

# The configure rules run only after the set-up has installed cmake and ninja.
build: setup
	$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	$(MAKE) --no-print-directory $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-gc-stress: setup
	$(MAKE) --no-print-directory $(STRESS_BUILD)/build.ninja
	cmake --build $(STRESS_BUILD) -j $(JOBS)

run: build
	$(BUILD)/kestrel

# Both builds' tests run even when the first has failures; the result fails
# when either does.
test: build build-asan
	@status=0; \
	(cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)) || status=1; \
	(cd $(ASAN_BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)) || status=1; \
	exit $$status

test-gc-stress: build-gc-stress
	cd $(STRESS_BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (sanitizer build in build-fuzz).
FUZZ_SECONDS ?= 60
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run_all.sh

# The full allocation-failure sweep (every n for every program) and the
# resource-limit programs, on the sanitizer build.
robust: build-asan
	$(TEST_ENV) /usr/bin/python3 tests/py/run_tests.py --kestrel $(ASAN_BUILD)/kestrel --stress \
		$(patsubst %.exp,%.py,$(wildcard tests/robust/*.exp))
	$(TEST_ENV) /usr/bin/python3 tests/robust/alloc_sweep.py --kestrel $(ASAN_BUILD)/kestrel -j $(JOBS) --timeout 300

bench: build
	/usr/bin/python3 bench/run.py --kestrel $(BUILD)/kestrel

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(STRESS_BUILD)

# The firmware on an emulated Cortex-M33 (QEMU's mps2-an505): build the image,
# or boot it with its console in this terminal (Ctrl-] x quits; the RTOS log
# goes to $(M33_BUILD)/rtos.log).
M33_BUILD ?= build-m33
.PHONY: m33 m33-repl
m33:
	cmake -S rtos-m33 -B $(M33_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/m33-toolchain.cmake
	cmake --build $(M33_BUILD) -j $(JOBS)

m33-repl: m33
	qemu-system-arm -M mps2-an505 -nographic -echr 0x1d \
		-chardev file,id=rtoslog,path=$(M33_BUILD)/rtos.log \
		-semihosting-config enable=on,target=native,chardev=rtoslog \
		-kernel $(M33_BUILD)/kestrel-m33.elf
