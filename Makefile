# Two commands do everything: `make run` (the main job) and `make test`.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-thread
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

# Debian packages the build needs; installed when missing and we are root (chromium: a test renders the
# room picture in it).
PACKAGES = cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev \
           libcli11-dev nlohmann-json3-dev libboost-math-dev llvm-14-dev \
           libtinyobjloader-dev libembree-dev libsndfile1-dev libfftw3-dev libmysofa-dev libmysofa1 libxxhash-dev libeigen3-dev \
           libopenmpi-dev openmpi-bin pkg-config python3 \
           pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib \
           python3-venv python3-pip python3-setuptools python3-wheel python3-sphinx python3-myst-parser chromium

.PHONY: all deps configure build test run bench test-sanitize test-thread install install-python docs clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages:$$missing (run as root or install them)"; exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	./scripts/run-demo $(BUILD)

bench: deps
	@echo "make bench: configuring and building the benchmarks in build-bench (Release; the first build takes a few minutes)"
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS)
	./scripts/run-bench build-bench

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DACOUSTIC_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan-suppressions.txt \
	  ctest --output-on-failure -j $(JOBS)

# Every test under the thread sanitizer (the concurrency tests are there for it).
test-thread: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACOUSTIC_SANITIZE_THREAD=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/support/tsan-suppressions.txt" \
	  ctest --output-on-failure -j $(JOBS)

# The tool on the PATH (PREFIX/bin), its libraries and plugin (PREFIX/lib/acoustic-bsdf), and the Python
# package for the interpreter it was built for (Debian's python3: PREFIX/lib/python3.X/dist-packages).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The documentation site (docs/ and the package's docstrings) into $(BUILD)/docs, warnings as errors.
docs: build
	cmake --build $(BUILD) --target docs

# The Python package alone.
install-python: build
	cmake --install $(BUILD) --component python --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) build-bench
