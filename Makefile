# Quick start: `make demo` runs the demo, `make test` runs every fast test.
# Both install what is missing first (Debian and Python packages), then build.
PYTHON ?= $(shell command -v python3)
BUILD_DIR ?= build/dev
JOBS ?= $(shell nproc)
# ccache, when installed, makes rebuilds after a branch switch or a fresh clone cheap.
CMAKE_ARGS ?= $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache,)

.PHONY: deps configure build test test-all test-cpp test-python bench demo install clean

deps:
	@PYTHON="$(PYTHON)" bash scripts/install-deps.sh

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

test-all: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" bash scripts/run-pytest.sh "$(PYTHON)"

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/python_binding_bench.py
	@PYTHONPATH="$(CURDIR)/$(BUILD_DIR)/python" "$(PYTHON)" bench/peer_bench.py

install: deps
	@PIP_ROOT_USER_ACTION=ignore "$(PYTHON)" -m pip install --no-build-isolation -q .

demo: install
	@bash scripts/demo.sh "$(PYTHON)"

clean:
	rm -rf build
