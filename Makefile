# Quarvel: set-up, build, tests, the workbench and the benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
DB ?= quarvel.db

.PHONY: deps build test serve bench clean npm tsan

deps:
	./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Browser tests need playwright-core from the committed lockfile.
npm:
	@if [ -f package-lock.json ]; then \
	  if [ ! -d node_modules/playwright-core ]; then npm ci --no-audit --no-fund; fi; \
	fi

test: build npm
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Until the serve command exists, qv answers "unknown command: serve" and exits 1.
serve: build
	./$(BUILD)/qv serve --db $(DB)

# Google Benchmark cases, then the end-to-end benchmark scripts (scripts/bench-*).
bench: build
	@if [ -x $(BUILD)/bench/qv_bench ]; then ./$(BUILD)/bench/qv_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; fi
	@for s in scripts/bench-*; do [ -x "$$s" ] && "$$s" $(BUILD); done; true

# The server package's tests (its concurrency test among them) under
# ThreadSanitizer, in a Debug build of their own; not part of `make test`.
TSAN_BUILD ?= build-tsan

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread

tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target web_test
	cd $(TSAN_BUILD)/src/web && \
	  TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" ./web_test

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
