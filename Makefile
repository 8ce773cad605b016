# Top-level entry points. `make demo` grabs images from the simulated camera; `make test` builds and
# runs every test of the four builds; `make package` builds the Debian package and the Windows archive.
# All install what is missing first.
.PHONY: deps demo test package bench fuzz soak valgrind fault-sweep format lint clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

# The demo needs only the tool, the interface module, the simulated SDK and the host stand-in.
DEMO_TARGETS = qmgrab hAcqQuelmar qmsimcam qmhost

demo: deps
	@scripts/build-targets linux $(JOBS) $(DEMO_TARGETS)
	@scripts/demo

test: deps
	@scripts/run-tests --jobs $(JOBS)

package: deps
	@JOBS=$(JOBS) scripts/package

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

# `make format` lays out with .clang-format (clang-format 14) the C++ files changed since FORMAT_BASE
# (default main: committed on this branch or changed in the work tree; new files once added), or the
# files given as FILES="...", or with ALL=1 every tracked C++ file but the fixtures of tests/data/
# (the set that the test `format` checks: scripts/check-format). `make lint` builds the linux preset
# and runs the .clang-tidy checks over its compile commands, every project folder (scripts/lint);
# it ends "lint: N finding(s) ..." and fails on any.
FORMAT_BASE ?= main
FILES ?=
ALL ?=

format: deps
	@files="$(FILES)"; \
	if [ -n "$(ALL)" ]; then \
	  files=$$(git ls-files -- '*.cpp' '*.h' '*.h.in' ':!:tests/data/**'); \
	elif [ -z "$$files" ]; then \
	  files=$$(git diff --name-only --diff-filter=d $$(git merge-base HEAD $(FORMAT_BASE)) -- '*.cpp' '*.h' ':!:tests/data/**'); \
	fi; \
	if [ -n "$$files" ]; then clang-format -i $$files && echo "formatted: $$(echo $$files | wc -w) file(s)"; else echo "nothing to format"; fi

lint: deps
	@cmake --preset linux >build-linux.log 2>&1 || (cat build-linux.log; exit 1)
	@cmake --build --preset linux -j $(JOBS) >>build-linux.log 2>&1 || (tail -n 60 build-linux.log; exit 1)
	@scripts/lint build/linux $(JOBS)

clean:
	rm -rf build build-*.log demo-output bench-output
