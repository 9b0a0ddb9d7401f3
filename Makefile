# The two commands a newcomer needs: `make run` and `make test`. Both install what they need.
.PHONY: deps build test test-browser test-asan run clean

JOBS ?= $(shell nproc)

deps:
	@./scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: build
	@ctest --preset release -j $(JOBS)
	@node tests/browser/run.mjs build/release/bin/snapwatch-host

# The web interface in Debian's Chromium (part of `make test`).
test-browser: build
	@node tests/browser/run.mjs build/release/bin/snapwatch-host

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j $(JOBS)

# Only the programs it starts; tests and benchmarks are built by `make test`.
run: deps
	@JOBS=$(JOBS) ./scripts/build-quietly programs
	@./scripts/run-demo

clean:
	rm -rf build
