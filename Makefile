# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: deps build run test bench install clean windows-deps windows windows-unit-tests

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts Glimmet; on a machine without a camera it uses the built-in demo camera.
run: build
	@if ls /dev/video* >/dev/null 2>&1; then \
	  exec $(BUILD_DIR)/glimmet $(ARGS); \
	else \
	  echo "no /dev/video* camera found: starting with the demo camera"; \
	  exec $(BUILD_DIR)/glimmet --demo-camera $(ARGS); \
	fi

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	./bench/run-all $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# Windows (cross-built with MinGW-w64, run under Wine): the cross tools and the
# libraries Debian has no MinGW packages for, built once into WINDOWS_DEPS.
WINDOWS_DEPS ?= build-windows/deps

windows-deps:
	./scripts/install-deps --windows
	./scripts/windows/build-deps $(WINDOWS_DEPS)

# The Windows build in WINDOWS_BUILD: so far the portable core and its tests.
WINDOWS_BUILD ?= build-windows

windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DGLIMMET_WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS)) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows unit tests, each program run under Wine (scripts/windows/wine-run).
windows-unit-tests: windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
