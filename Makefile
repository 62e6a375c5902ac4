# The two commands of the README: `make demo` and `make test`. Both install what is missing
# (Debian packages), build, and run.

PY313 ?= /root/.pyenv/versions/3.13.0/bin/python3
PY311 ?= /usr/bin/python3
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

PYTHONS := $(foreach p,$(PY313) $(PY311),$(if $(wildcard $(p)),$(p)))
PYTEST_FLAGS := -q -p no:cacheprovider -W ignore::DeprecationWarning -rs

.PHONY: deps configure build demo test test-cpp test-python browser-deps sanitize bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVORIN_PYTHON=ON "-DZELVORIN_PYTHONS=$(PYTHONS)" > $(BUILD).configure.log 2>&1 \
	  || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD)/python/cp313 $(PY313) examples/demo.py

test-cpp: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The page test's npm modules (three.js r128, playwright-core) in $(BUILD)/browser; without npm,
# the network or Debian's chromium (scripts/install-deps.sh --browser), that test is skipped and says why.
browser-deps:
	@bash tests/browser/install.sh $(BUILD)/browser

# pytest comes from Debian; under 3.13 it runs from Debian's dist-packages, where NumPy
# (built for 3.11) does not import, so the NumPy tests are skipped there and say so.
test-python: build browser-deps
	PYTHONPATH=$(BUILD)/python/cp313:/usr/lib/python3/dist-packages ZELVORIN_BROWSER_DIR=$(BUILD)/browser $(PY313) -m pytest $(PYTEST_FLAGS) tests/python
	PYTHONPATH=$(BUILD)/python/cp311 ZELVORIN_BROWSER_DIR=$(BUILD)/browser $(PY311) -m pytest $(PYTEST_FLAGS) tests/python

test: test-cpp test-python

sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVORIN_SANITIZE=ON -DZELVORIN_PYTHON=OFF > $(ASAN_BUILD).configure.log 2>&1 \
	  || { cat $(ASAN_BUILD).configure.log; exit 1; }
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVORIN_BENCH=ON "-DZELVORIN_PYTHONS=$(PYTHONS)" > build-bench.configure.log 2>&1 \
	  || { cat build-bench.configure.log; exit 1; }
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	PYTHONPATH=build-bench/python/cp311 $(PY311) bench/bench_pipeline.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench *.configure.log
