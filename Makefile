# Quick start: `make demo` and `make test` each set up everything they need (system
# packages, a .venv with the Python packages, the build) and are quick when nothing changed.
SHELL := /bin/bash
.DEFAULT_GOAL := test

VENV := .venv
PY := $(VENV)/bin/python
BUILD := build
JOBS ?= 2
APT_PACKAGES := build-essential pkg-config python3-dev python3-venv \
	libasio-dev libfmt-dev libspdlog-dev nlohmann-json3-dev \
	libgtest-dev libgmock-dev libbenchmark-dev clang-format
PY_PACKAGES := cmake ninja numpy pytest pybind11 scikit-build-core
# Exports and the live view (halcyn.export, halcyn.live_view) and the readers their tests use.
PY_PACKAGES += foxglove-sdk laspy plyfile rosbags mcap mcap-protobuf-support protobuf websockets
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps apt-deps build test demo bench check-install format clean

deps: apt-deps $(VENV)/.deps-stamp

apt-deps:
	@dpkg -s $(APT_PACKAGES) >/dev/null 2>&1 || { \
		echo "Installing system packages: $(APT_PACKAGES)"; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $(APT_PACKAGES); }

$(VENV)/.deps-stamp: Makefile
	@[ -x $(PY) ] || python3 -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q $(PY_PACKAGES)
	@touch $@

$(BUILD)/build.ninja: | deps
	PATH=$(abspath $(VENV))/bin:$$PATH cmake -S . -B $(BUILD) -G Ninja \
		-DPython_EXECUTABLE=$(abspath $(PY)) \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

build: deps $(BUILD)/build.ninja
	PATH=$(abspath $(VENV))/bin:$$PATH cmake --build $(BUILD) -j $(JOBS)

test: build
	PATH=$(abspath $(VENV))/bin:$$PATH ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(abspath $(BUILD))/python HALCYN_SIM=$(abspath $(BUILD))/tools/sensor_sim/halcyn-sim \
		$(PY) -m pytest -q python/tests

demo: build
	PYTHONPATH=$(abspath $(BUILD))/python $(PY) tools/demo.py $(BUILD)/tools/sensor_sim/halcyn_sim_record

bench: build
	PYTHONPATH=$(abspath $(BUILD))/python $(PY) bench/collect.py $(BUILD)/bench bench/results.json

# `pip install .` of the sources into a fresh virtual environment.
check-install: apt-deps
	tools/check_install.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf $(BUILD)
