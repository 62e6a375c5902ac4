# The two commands of the README: `make demo` and `make test`. Both install what is missing
# (Debian packages), build, and run.

# The interpreters to build for: by default Python 3.13 when the machine has one, and Debian's
# python3 (scripts/find-pythons.sh). They are looked up after the packages are installed, and
# written to $(BUILD)/pythons.txt for the demo and the tests.
PYTHONS ?=
# The benchmarks' references (NumPy, scikit-learn, FAISS) come from Debian's python3.
BENCH_PYTHON ?= /usr/bin/python3
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

PYTEST_FLAGS := -q -p no:cacheprovider -W ignore::DeprecationWarning -rs

.PHONY: deps configure build demo test test-cpp test-python browser-deps sanitize bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@mkdir -p $(BUILD)
	@pythons="$(PYTHONS)"; [ -n "$$pythons" ] || pythons=$$(bash scripts/find-pythons.sh); echo "$$pythons" > $(BUILD)/pythons.txt; \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVORIN_PYTHON=ON "-DZELVORIN_PYTHONS=$$pythons" > $(BUILD).configure.log 2>&1 \
	  || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Under Python 3.13 when there is one, else under Debian's python3; it says which.
demo: build
	@bash scripts/python-runs.sh demo $(BUILD)

test-cpp: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The page test's npm modules (three.js r128, playwright-core) in $(BUILD)/browser; without npm,
# the network or Debian's chromium (scripts/install-deps.sh --browser), that test is skipped and says why.
browser-deps:
	@bash tests/browser/install.sh $(BUILD)/browser

# Under every interpreter built for, saying which ran. pytest comes from Debian; under 3.13 it runs
# from Debian's dist-packages, where NumPy (built for 3.11) does not import, so the NumPy tests are
# skipped there and say so.
test-python: build browser-deps
	@ZELVORIN_BROWSER_DIR=$(BUILD)/browser bash scripts/python-runs.sh test $(BUILD) $(PYTEST_FLAGS) tests/python

test: test-cpp test-python

sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVORIN_SANITIZE=ON -DZELVORIN_PYTHON=OFF > $(ASAN_BUILD).configure.log 2>&1 \
	  || { cat $(ASAN_BUILD).configure.log; exit 1; }
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVORIN_BENCH=ON "-DZELVORIN_PYTHONS=$(BENCH_PYTHON)" > build-bench.configure.log 2>&1 \
	  || { cat build-bench.configure.log; exit 1; }
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	PYTHONPATH=build-bench/python/$$($(BENCH_PYTHON) -c 'import sys; print("cp%d%d" % sys.version_info[:2])') $(BENCH_PYTHON) bench/bench_pipeline.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench *.configure.log
