# Top-level entry points. `make demo` grabs images from the simulated camera; `make test` builds and
# runs every test of the four builds. Both install what is missing first.
.PHONY: deps demo test bench fuzz soak valgrind fault-sweep clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

demo: deps
	@cmake --preset linux >build-linux.log 2>&1 || (cat build-linux.log; exit 1)
	@cmake --build --preset linux -j $(JOBS) >>build-linux.log 2>&1 || (tail -n 60 build-linux.log; exit 1)
	@scripts/demo

test: deps
	@scripts/run-tests

bench: deps
	@cmake --preset linux >build-linux.log 2>&1 || (cat build-linux.log; exit 1)
	@cmake --build --preset linux -j $(JOBS) >>build-linux.log 2>&1 || (tail -n 60 build-linux.log; exit 1)
	@scripts/bench

# Long forms of the reliability runs: each fuzz target for FUZZ_SECONDS (default 60), the stress run
# for SOAK_SECONDS, and the whole linux test suite under valgrind memcheck.
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600

fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

soak: deps
	@scripts/soak $(SOAK_SECONDS)

valgrind: deps
	@scripts/valgrind

# The fault-injection sweep's table of fault points per operation.
fault-sweep: deps
	@scripts/fault-sweep

clean:
	rm -rf build build-*.log demo-output bench-output
