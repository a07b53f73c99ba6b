# Quarvel: set-up, build, tests, the workbench and the benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
DB ?= quarvel.db

.PHONY: deps build test serve bench lint format check clean npm tsan sanitize fuzz

deps:
	./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Browser tests and the lint need playwright-core, eslint and typescript from
# the committed lockfile; installed again when the lockfile is newer.
npm:
	@if [ -f package-lock.json ]; then \
	  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	    npm ci --no-audit --no-fund; \
	  fi; \
	fi

test: build npm
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The browser workbench over $(DB), on 127.0.0.1:8765.
serve: build
	./$(BUILD)/qv serve --db $(DB)

# Google Benchmark cases, then the end-to-end benchmark scripts (scripts/bench-*).
bench: build
	@if [ -x $(BUILD)/bench/qv_bench ]; then ./$(BUILD)/bench/qv_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; fi
	@for s in scripts/bench-*; do [ -x "$$s" ] && "$$s" $(BUILD); done; true

# The server's and the engine's tests (their threads) under
# ThreadSanitizer, in a Debug build of their own; not part of `make test`.
TSAN_BUILD ?= build-tsan

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread

tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target web_test engine_test
	cd $(TSAN_BUILD)/src/web && \
	  TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1" ./web_test
	cd $(TSAN_BUILD)/src/engine && TSAN_OPTIONS="halt_on_error=1" ./engine_test

# Every test under the address and undefined-behaviour sanitizers, then the
# server's and the engine's tests under the thread sanitizer (tsan above). Not part of `make test`.
ASAN_BUILD ?= build-asan
sanitize: deps npm
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800
	$(MAKE) tsan

# libFuzzer targets of fuzz/ (clang), each run for FUZZ_SECONDS over its seeds;
# new inputs collect in $(FUZZ_BUILD)/fuzz/corpus, findings in $(FUZZ_BUILD)/fuzz.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= csv workbook_zip workbook_xml values mapping corpus pdftext
fuzz:
	./scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DQV_FUZZ=ON -DQV_SANITIZE=address,undefined,fuzzer-no-link
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz $$t for $(FUZZ_SECONDS) s"; mkdir -p $(FUZZ_BUILD)/fuzz/corpus/$$t; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/fuzz/$$t- $(FUZZ_BUILD)/fuzz/corpus/$$t fuzz/seeds/$$t || exit 1; \
	done
# Naming checks with clang-tidy (scripts/lint), eslint and the type check of
# the browser modules; not part of `make test`.
lint: $(BUILD)/build.ninja npm
	./scripts/lint $(BUILD)
	npx --no-install eslint src/web/static
	npx --no-install tsc -p tsconfig.json

# Applies .clang-format to every C++ source and header in place.
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The house rules CI checks after `make test` (scripts/check): a build without
# warnings, the lint, the format, and every test under ASan and UBSan.
check: deps npm
	./scripts/check

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
