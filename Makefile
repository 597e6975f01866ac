# kelvaro: the two commands of a fresh machine are `make run` and `make test`.
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := test

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
PYTHONS = $(shell tools/pythons)
FIRST_PYTHON = $(firstword $(PYTHONS))
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
APT_PACKAGES := libgtest-dev libbenchmark-dev
APT_COMMANDS := cmake g++

.PHONY: run test lint lint-python lint-cpp docs deps cpp-test asan-test cross-test py-test asan-py-test bench tools-bench micro-bench fuzz stress sweep damage clean wheels wheel-test

# Installs what the build and the tests need from Debian, if it is missing.
deps:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	for c in $(APT_COMMANDS); do command -v $$c >/dev/null || missing="$$missing $$c"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	fi
	@[ -n "$(PYTHONS)" ] || { echo "no CPython >= 3.12 found (set KELVARO_PYTHON)"; exit 1; }

# A virtual environment per Python with kelvaro and the extras the tests use
# installed from this tree; redone only when a file that goes into the wheel changed.
INSTALLED_FROM := $(shell find src python -type f -not -path '*/__pycache__/*') CMakeLists.txt pyproject.toml
$(BUILD)/venv-%/.installed: $(INSTALLED_FROM) | deps
	@py=$$(for p in $(PYTHONS); do v=$$($$p -c 'import sys;print("%d.%d"%sys.version_info[:2])'); [ "$$v" = "$*" ] && echo $$p && break; done); \
	[ -x $(BUILD)/venv-$*/bin/python ] || $$py -m venv $(BUILD)/venv-$*; \
	$(BUILD)/venv-$*/bin/python -m pip install -q --disable-pip-version-check pytest mypy ruff build polars; \
	$(BUILD)/venv-$*/bin/python -m pip install -q --disable-pip-version-check \
	  -C cmake.define.KELVARO_WERROR=ON -C build-dir=$(BUILD)/wheel-$* '.[tables,dask,plot,progress,zstd]' ; \
	touch $@

VERSIONS = $(foreach p,$(PYTHONS),$(shell $(p) -c 'import sys;print("%d.%d"%sys.version_info[:2])'))

# The main job: both parsers on the bundled example outputs, summarised.
run: $(BUILD)/venv-$(firstword $(VERSIONS))/.installed
	$(BUILD)/venv-$(firstword $(VERSIONS))/bin/python examples/summary.py \
	  examples/tddft_soc.out examples/casscf_loewdin.out

# Every test: style, the user guide's strict build, C++ (plain and under AddressSanitizer + UBSan), then Python
# under every CPython >= 3.12 found, against the installed module and
# against the module built with AddressSanitizer + UBSan.
test: deps lint docs cpp-test asan-test cross-test py-test asan-py-test

# Style, first in `make test` so that a slip shows before the long runs: one
# prerequisite per language.
lint: lint-python lint-cpp

# clang-format (Debian's) over every C++ file of the tree, with .clang-format.
lint-cpp:
	@command -v clang-format >/dev/null || { $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format >/dev/null; }
	git ls-files -co --exclude-standard '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

# ruff's checks and its formatter over every Python file of the tree; which
# files, and the rules, are set in pyproject.toml. ruff comes with the venv.
RUFF = $(BUILD)/venv-$(firstword $(VERSIONS))/bin/python -m ruff
lint-python: $(BUILD)/venv-$(firstword $(VERSIONS))/.installed
	$(RUFF) check .
	$(RUFF) format --check .

# The user guide (docs/, mkdocs.yml) built into build/site with every warning an
# error: a broken link, a page left out of the navigation or a docstring that the
# API reference cannot render fails the build. The gallery's pictures and the
# command's help are made from the installed kelvaro during the build
# (docs/hooks.py), so they are never stale and never in git. The tools go into
# the first venv (again when the Makefile changes, so that a raised minimum takes
# effect); the oldest set known to build the guide is the one pinned here.
DOCS_PYTHON = $(BUILD)/venv-$(firstword $(VERSIONS))/bin/python
DOCS_TOOLS := 'mkdocs>=1.6' 'mkdocs-material>=9.5' 'mkdocstrings[python]>=0.29' 'mkdocstrings-python>=1.16'
$(BUILD)/venv-%/.docs-tools: $(BUILD)/venv-%/.installed Makefile
	$(BUILD)/venv-$*/bin/python -m pip install -q --disable-pip-version-check $(DOCS_TOOLS)
	touch $@

docs: $(BUILD)/venv-$(firstword $(VERSIONS))/.docs-tools
	rm -rf $(BUILD)/site
	@# NO_MKDOCS_2_WARNING: without it Material prints a notice about its future on every build.
	NO_MKDOCS_2_WARNING=1 $(DOCS_PYTHON) -m mkdocs build --strict --quiet --site-dir $(BUILD)/site
	@echo "the guide: $(BUILD)/site/index.html"

cpp-test: deps
	cmake -S . -B $(BUILD)/cpp -DKELVARO_MODULE=OFF -DKELVARO_TESTS=ON -DKELVARO_WERROR=ON >/dev/null
	cmake --build $(BUILD)/cpp -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp --output-on-failure -j $(JOBS)
	@echo "== the C++ tests again with the scalar text kernels only"
	cmake -S . -B $(BUILD)/cpp-scalar -DKELVARO_MODULE=OFF -DKELVARO_TESTS=ON -DKELVARO_WERROR=ON \
	  -DKELVARO_SCALAR=ON >/dev/null
	cmake --build $(BUILD)/cpp-scalar -j $(JOBS) --target kelvaro_tests
	ctest --test-dir $(BUILD)/cpp-scalar --output-on-failure -j $(JOBS)

asan-test: deps
	cmake -S . -B $(BUILD)/asan -DKELVARO_MODULE=OFF -DKELVARO_TESTS=ON -DKELVARO_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DKELVARO_SANITIZE=address,undefined >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

# The C++ tests built for 64-bit ARM (Debian's cross compiler) and run under qemu-user.
CROSS_PACKAGES := g++-aarch64-linux-gnu qemu-user
cross-test: deps
	@missing=""; for p in $(CROSS_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	fi
	cmake -S . -B $(BUILD)/cross -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DKELVARO_MODULE=OFF -DKELVARO_TESTS=ON -DKELVARO_WERROR=ON >/dev/null
	cmake --build $(BUILD)/cross -j $(JOBS)
	ctest --test-dir $(BUILD)/cross --output-on-failure -j $(JOBS)

py-test: $(foreach v,$(VERSIONS),$(BUILD)/venv-$(v)/.installed)
	@for v in $(VERSIONS); do \
	  echo "== pytest under Python $$v"; \
	  $(BUILD)/venv-$$v/bin/python -m pytest tests/python -q; \
	done

# The whole Python suite against the extensions built with AddressSanitizer +
# UBSan, for every CPython >= 3.12: the sanitizer runtime (and libstdc++, whose
# throw ASan must find at start-up) preloaded into every process the tests
# start, Python objects on malloc so that they are checked too. The reader is
# imported as kelvaro_tools._reader from build/asan-py-X/pkg, a copy of the
# package's Python files with the sanitizer build of the extension beside them,
# ahead of the installed package. Reports go to build/asan-py-X/logs;
# tests/sanitizers/check_logs.py fails the run on any memory error, undefined
# behaviour or leak of a block that kelvaro's code allocated (Python objects'
# lifetimes are checked by the leak tests instead).
ASAN_PRELOAD = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libstdc++.so)
asan-py-test: $(foreach v,$(VERSIONS),$(BUILD)/venv-$(v)/.installed)
	@for v in $(VERSIONS); do \
	  dir=$(BUILD)/asan-py-$$v; py=$$PWD/$(BUILD)/venv-$$v/bin/python; \
	  cmake -S . -B $$dir -DKELVARO_MODULE=ON -DKELVARO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
	    -DKELVARO_SANITIZE=address,undefined -DPython_EXECUTABLE=$$py >/dev/null; \
	  cmake --build $$dir -j $(JOBS) --target kelvaro _reader; \
	  rm -rf $$dir/pkg; mkdir -p $$dir/pkg; \
	  cp -r python/kelvaro_tools $$dir/pkg/kelvaro_tools; \
	  cp $$dir/_reader.cpython-*.so $$dir/pkg/kelvaro_tools/; \
	  rm -rf $$dir/logs; mkdir -p $$dir/logs; \
	  echo "== pytest under Python $$v, module and reader built with AddressSanitizer + UBSan"; \
	  status=0; \
	  env KELVARO_SANITIZED=1 PYTHONPATH=$$PWD/$$dir:$$PWD/$$dir/pkg PYTHONMALLOC=malloc \
	    LD_PRELOAD="$(ASAN_PRELOAD)" \
	    ASAN_OPTIONS=detect_leaks=1:log_path=$$PWD/$$dir/logs/asan \
	    LSAN_OPTIONS=suppressions=$$PWD/tests/sanitizers/lsan.supp:print_suppressions=0:exitcode=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    sh -c '"$$0" -c "import kelvaro, sys; sys.exit(not kelvaro.__file__.startswith(sys.argv[1]))" "$$1" \
	      || { echo "the sanitizer build of kelvaro is not the one imported" >&2; exit 1; }; \
	      "$$0" -c "import sys; from kelvaro_tools import _reader; sys.exit(not _reader.__file__.startswith(sys.argv[1] + \"/pkg/\"))" "$$1" \
	      || { echo "the sanitizer build of kelvaro_tools._reader is not the one imported" >&2; exit 1; }; \
	      exec "$$0" -m pytest tests/python -q -p no:cacheprovider' $$py $$PWD/$$dir || status=$$?; \
	  $$py tests/sanitizers/check_logs.py $$dir/logs || status=1; \
	  [ $$status = 0 ] || exit $$status; \
	done

# The exhaustive check of the real-number reader over all 2^32 bit patterns.
sweep: deps
	cmake -S . -B $(BUILD)/cpp -DKELVARO_MODULE=OFF -DKELVARO_TESTS=ON >/dev/null
	cmake --build $(BUILD)/cpp -j $(JOBS) --target kelvaro_float_sweep
	$(BUILD)/cpp/tests/cpp/kelvaro_float_sweep

# Every real output read again with each of its sections' lines damaged in every way the
# damage test knows (tests/python/damage.py), not the sample `make test` reads; on
# DAMAGE_JOBS processes, each silent loss written to build/damage as a JSON line.
# E.g. make damage DAMAGE_ARGS='-k soc'
DAMAGE_JOBS ?= 4
damage: $(BUILD)/venv-$(firstword $(VERSIONS))/.installed
	rm -rf $(BUILD)/damage
	KELVARO_DAMAGE=all KELVARO_DAMAGE_JOBS=$(DAMAGE_JOBS) KELVARO_DAMAGE_REPORT=$(CURDIR)/$(BUILD)/damage \
	  $(BUILD)/venv-$(firstword $(VERSIONS))/bin/python -m pytest tests/python/test_damage.py -q \
	  -p no:cacheprovider $(DAMAGE_ARGS)

clean:
	rm -rf $(BUILD)

# manylinux_2_28 wheels for x86-64 and aarch64, one per CPython >= 3.12 found,
# built by zig's clang (cmake/zig.cmake) into dist/wheels and checked by
# tools/check_wheel.py and auditwheel; docs/wheels.md tells more. Not part of
# `make test`: the first build of zig's runtimes for a target takes minutes.
wheels: deps
	JOBS=$(JOBS) tools/build_wheels.sh

# Each x86-64 wheel in a fresh venv of its CPython with the extras, under the
# Python suite; the C++ tests built by zig for aarch64 under qemu-user.
wheel-test: wheels
	JOBS=$(JOBS) tools/wheel_test.sh

# Hostile files at full size (about 730 MB under build/stress-data): outcome, time and memory of each call.
stress: $(BUILD)/venv-$(firstword $(VERSIONS))/.installed
	$(BUILD)/venv-$(firstword $(VERSIONS))/bin/python bench/stress.py

# The benchmarks: generated ORCA-like files (cached in build/bench-data); kelvaro against reading
# the file, building the same objects, a pure-Python parser and JSON. E.g. make bench BENCH_ARGS=--quick
BENCH_VERSION ?= $(firstword $(VERSIONS))
bench: $(BUILD)/venv-$(BENCH_VERSION)/.installed
	$(BUILD)/venv-$(BENCH_VERSION)/bin/python -m pip install -q --disable-pip-version-check orjson || true
	$(BUILD)/venv-$(BENCH_VERSION)/bin/python bench/run.py $(BENCH_ARGS)

# kelvaro_tools against the bare module: collect over 400 small real outputs against a bare
# process pool, and the command's --csv/--parquet on 100 MB files against the library call.
tools-bench: $(BUILD)/venv-$(BENCH_VERSION)/.installed
	$(BUILD)/venv-$(BENCH_VERSION)/bin/python -m pip install -q --disable-pip-version-check cclib || true
	$(BUILD)/venv-$(BENCH_VERSION)/bin/python bench/tools_bench.py $(BENCH_ARGS)

# Micro-benchmarks of the text primitives and number readers (Google Benchmark),
# then the two parsers alone on generated files (200 MB without a section, a
# 200,000-state SOC block, a 3,000-orbital Loewdin table) against a memchr line count.
PARSE_DATA := $(BUILD)/bench-data/parse
micro-bench: deps
	cmake -S . -B $(BUILD)/bench -DKELVARO_MODULE=OFF -DKELVARO_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS) --target kelvaro_micro_bench kelvaro_parse_bench
	$(BUILD)/bench/bench/kelvaro_micro_bench
	mkdir -p $(PARSE_DATA)
	py=$(FIRST_PYTHON); \
	[ -f $(PARSE_DATA)/filler-200M.out ] || $$py bench/generate.py filler --size 200M $(PARSE_DATA)/filler-200M.out; \
	[ -f $(PARSE_DATA)/soc-200k.out ] || $$py bench/generate.py realistic-soc --count 200000 $(PARSE_DATA)/soc-200k.out; \
	[ -f $(PARSE_DATA)/loewdin-3000.out ] || $$py bench/generate.py realistic-loewdin --count 3000 --atoms 80 $(PARSE_DATA)/loewdin-3000.out
	$(BUILD)/bench/bench/kelvaro_parse_bench $(PARSE_DATA)/filler-200M.out $(PARSE_DATA)/soc-200k.out $(PARSE_DATA)/loewdin-3000.out

# The libFuzzer targets (clang, ASan + UBSan), FUZZ_SECONDS each, then both functions of the
# module driven from Python by atheris; corpora grow in build/fuzz and build/fuzz-py.
FUZZ_SECONDS ?= 60
fuzz: deps
	@for p in clang libclang-rt-14-dev; do dpkg -s $$p >/dev/null 2>&1 || \
	  { $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null; break; }; done
	CXX=clang++ fuzz/run.sh $(FUZZ_SECONDS)
	CXX=clang++ fuzz/python/run.sh $(FUZZ_SECONDS)
