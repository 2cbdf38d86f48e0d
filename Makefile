# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: deps build run test bench install deb clean windows-deps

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

# The Debian packages glimmet (binary, user service) and glimmet-desktop (window
# module, menu entry, icon) in $(BUILD_DIR)/deb/; builds only what they hold.
deb: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) --target glimmet -j $(JOBS)
	cd $(BUILD_DIR) && cpack -G DEB
	@ls -1 $(BUILD_DIR)/deb/*.deb

clean:
	rm -rf $(BUILD_DIR)

# Windows (cross-built with MinGW-w64, run under Wine): the cross tools and the
# libraries Debian has no MinGW packages for, built once into WINDOWS_DEPS.
WINDOWS_DEPS ?= build-windows/deps

windows-deps:
	./scripts/install-deps --windows
	./scripts/windows/build-deps $(WINDOWS_DEPS)
