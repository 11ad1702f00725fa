# Front door of the build: make, make demo, make check, make check-asan,
# make check-ct, make install PREFIX=..., make uninstall, make bench, make fuzz.
PREFIX ?= /usr/local
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all configure demo check check-asan check-ct install uninstall bench fuzz fuzz-build clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# deps-GROUP installs the packages of one group (scripts/install-deps) only
# when something of it is missing; each target asks for what it needs.
deps-%:
	@scripts/install-deps --check $* 2>/dev/null || scripts/install-deps $*

configure: deps-build
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

# The demo builds only the four tools it runs, so that its first output
# comes in seconds on a fresh clone.
TOOLS := kestrin-digest kestrin-randstream symtrans keyimport
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(TOOLS)
	@scripts/demo $(BUILD)/bin

check: deps-test all
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

check-asan: deps-build deps-test
	@test -f build-asan/CMakeCache.txt || cmake -S . -B build-asan $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKESTRIN_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure

# Constant-time checks: every tests/ct_NAME.cc, built in the release
# configuration and run under valgrind's memcheck with its secrets marked
# undefined; any report fails the target.
CT_PROGRAMS := $(basename $(notdir $(wildcard tests/ct_*.cc)))
check-ct: deps-ct configure
	cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(CT_PROGRAMS)
	@for p in $(CT_PROGRAMS); do \
	  echo "valgrind $$p"; \
	  valgrind -q --error-exitcode=1 --track-origins=yes $(BUILD)/bin/$$p || exit 1; \
	done

# PREFIX is handed on as one word (it may hold spaces) and made absolute
# by the script.
install: all
	@scripts/install "$(BUILD)" "$(PREFIX)"

# Removes what the last `make install` put in place and the folders it
# created, where they are empty now; quiet when nothing is installed.
uninstall:
	@scripts/uninstall "$(BUILD)"

bench: deps-bench all
	@bench/run $(BUILD)/bin

# libFuzzer programs in build-fuzz/bin; FUZZ_SECONDS per target.
fuzz-build: deps-fuzz
	@test -f build-fuzz/CMakeCache.txt || CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	@for f in build-fuzz/bin/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p build-fuzz/corpus/$$name; \
	  $$f -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf $(BUILD) build-asan build-fuzz
