# Quick start: `make demo` runs the demo, `make test` runs every fast test.
# Both install what is missing first (Debian and Python packages), then build.
PYTHON ?= $(shell command -v python3)
BUILD_DIR ?= build/dev
JOBS ?= $(shell nproc)
# ccache, when installed, makes rebuilds after a branch switch or a fresh clone cheap.
CMAKE_ARGS ?= $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache,)

.PHONY: deps deps-spark configure build test test-all test-cpp test-python bench demo install clean

deps:
	@PYTHON="$(PYTHON)" bash scripts/install-deps.sh

# The slow Spark test's Java runtime and pyspark, for test-all only.
deps-spark:
	@PYTHON="$(PYTHON)" bash scripts/install-deps.sh --spark

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DPython_EXECUTABLE="$(PYTHON)" $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test-cpp: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE slow

test-python: build
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" bash scripts/run-pytest.sh "$(PYTHON)" -m "not slow"

test: test-cpp test-python

test-all: build deps-spark
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" bash scripts/run-pytest.sh "$(PYTHON)"

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/python_binding_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/peer_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/arrow_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/cypher_reads_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/cypher_writes_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/rules_reopen_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/threads_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/reader_process_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/change_feed_bench.py

install: deps
	@PIP_ROOT_USER_ACTION=ignore "$(PYTHON)" -m pip install --no-build-isolation -q .

# DEMO_ARGS passes options to the demo, e.g. DEMO_ARGS="--limit 400" for a quick run.
DEMO_ARGS ?=
demo: install
	@bash scripts/demo.sh "$(PYTHON)" $(DEMO_ARGS)

clean:
	rm -rf build

# Address and undefined-behaviour sanitizers over the libraries, the fast C++ tests and the
# Python module, in a build folder of their own; any report stops the test that made it.
# test-python-sanitize runs the fast Python tests against the sanitized module: the
# interpreter is not built with the sanitizers, so their runtimes are preloaded, and leak
# checking is off (the interpreter keeps its own allocations to the end).
SANITIZE_DIR ?= build/sanitize
SANITIZE_JOBS ?= 2
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_RUNTIMES = $$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)

.PHONY: sanitize-configure test-sanitize test-python-sanitize
sanitize-configure: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
		-DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
		-DTERVANE_BUILD_BENCH=OFF -DTERVANE_BUILD_PYTHON=ON -DPython_EXECUTABLE="$(PYTHON)" $(CMAKE_ARGS) >/dev/null

test-sanitize: sanitize-configure
	@cmake --build $(SANITIZE_DIR) -j $(SANITIZE_JOBS)
	@cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(SANITIZE_JOBS) -LE slow

test-python-sanitize: sanitize-configure
	@cmake --build $(SANITIZE_DIR) -j $(SANITIZE_JOBS) --target tervane
	@LD_PRELOAD="$(SANITIZE_RUNTIMES)" ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		PYTHONPATH="$(CURDIR)/$(SANITIZE_DIR)/python" bash scripts/run-pytest.sh "$(PYTHON)" -m "not slow"

# libFuzzer harnesses (fuzz/), built with clang in their own folder; `make fuzz` runs each
# for FUZZ_SECONDS, one after another, on a corpus kept in the build folder and seeded from
# fixtures. Findings land in $(FUZZ_DIR)/artifacts/<target>/; each one fixed goes into
# tests/fuzz_regressions/<target>/.
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := wal snapshot_v8 snapshot_legacy cypher rule_json codecs
FUZZ_FLAGS ?= -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1

.PHONY: fuzz fuzz-build fuzz-deps
fuzz-deps:
	@PYTHON="$(PYTHON)" bash scripts/install-deps.sh --fuzz

fuzz-build: fuzz-deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-19 \
		-DTERVANE_BUILD_FUZZ=ON -DTERVANE_BUILD_TESTS=OFF -DTERVANE_BUILD_BENCH=OFF \
		-DTERVANE_BUILD_PYTHON=OFF -DPython_EXECUTABLE="$(PYTHON)" $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	@rm -rf $(FUZZ_DIR)/seeds && $(FUZZ_DIR)/fuzz/make_seeds $(FUZZ_DIR)/seeds
	@for t in $(FUZZ_TARGETS); do \
		dict=fuzz/dict/formats.dict; \
		case $$t in cypher) dict=fuzz/dict/cypher.dict;; rule_json) dict=fuzz/dict/rule_json.dict;; esac; \
		mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/artifacts/$$t; \
		echo "== $$t ($(FUZZ_SECONDS) s)"; \
		$(FUZZ_DIR)/fuzz/$${t}_fuzz $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) -dict=$$dict \
			-artifact_prefix=$(FUZZ_DIR)/artifacts/$$t/ $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/seeds/$$t \
			$$([ -d tests/fuzz_regressions/$$t ] && echo tests/fuzz_regressions/$$t) || exit 1; \
	done
