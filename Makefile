# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

# With ccache on the machine, a clean clone (CI) reuses what an earlier build
# of the same sources compiled; paths count from the checkout.
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
endif

.PHONY: deps build run test bench install deb clean windows-deps windows windows-unit-tests windows-installer windows-mcpb test-windows fuzz-build fuzz fuzz-check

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

test: build fuzz-build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
	$(MAKE) fuzz-check

# Fuzzing: a separate build directory with clang, holding only the libFuzzer
# targets and the libraries they exercise (the normal build is untouched).
# `make fuzz` runs each target for FUZZ_SECONDS, keeping what it finds new in
# $(FUZZ_DIR)/corpus; `make fuzz-check` (part of `make test`) runs each a
# bounded number of times over its committed seeds.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = strict_json urlencoded jpeg_span phone_routes phone_frame mcp

fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 -DGLIMMET_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz-check: fuzz-build
	cd $(FUZZ_DIR) && ctest --output-on-failure -L fuzz -j $(JOBS)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  FUZZ_CORPUS=$(FUZZ_DIR)/corpus/$$t fuzz/run-fuzz $(FUZZ_DIR)/fuzz/$${t}_fuzz fuzz/corpus/$$t \
	    -max_total_time=$(FUZZ_SECONDS) || exit 1; \
	done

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

# The Windows build in WINDOWS_BUILD: glimmet.exe and the Windows test programs.
WINDOWS_BUILD ?= build-windows

windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DGLIMMET_WINDOWS_DEPS=$(abspath $(WINDOWS_DEPS)) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows unit tests, each program run under Wine (scripts/windows/wine-run).
windows-unit-tests: windows
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The Windows installer $(WINDOWS_BUILD)/glimmet-setup-x64.exe (NSIS, from
# packaging/windows/glimmet.nsi).
# tests/windows/installer_test.sh checks an installer under Wine.
# With SIGN_CERT and SIGN_KEY (PEM files) both programs, the uninstaller and
# the installer are signed with osslsigncode, and timestamped by the RFC 3161
# server SIGN_TIMESTAMP when it is given; without them nothing is signed.
SIGN_CERT ?=
SIGN_KEY ?=
SIGN_TIMESTAMP ?=
windows-installer: windows
	@if [ -n "$(SIGN_CERT)" ]; then rm -f $(WINDOWS_BUILD)/glimmet-setup-x64.exe; fi
	GLIMMET_SIGN_CERT="$(if $(SIGN_CERT),$(abspath $(SIGN_CERT)))" GLIMMET_SIGN_KEY="$(if $(SIGN_KEY),$(abspath $(SIGN_KEY)))" \
	  GLIMMET_SIGN_TIMESTAMP="$(SIGN_TIMESTAMP)" cmake --build $(WINDOWS_BUILD) --target windows_installer -j $(JOBS)
	@ls -l $(WINDOWS_BUILD)/glimmet-setup-x64.exe

# $(WINDOWS_BUILD)/glimmet.mcpb, the MCP Bundle Claude Desktop installs on
# Windows (packaging/mcp/make-bundle.mjs), and server.json, the MCP registry's
# description of it.
windows-mcpb: windows
	cmake --build $(WINDOWS_BUILD) --target windows_mcpb -j $(JOBS)
	@ls -l $(WINDOWS_BUILD)/glimmet.mcpb $(WINDOWS_BUILD)/server.json

# Everything Windows: the build, its unit tests under Wine, then glimmet.exe
# under Wine driven from Linux (tests/windows), which also needs the Linux
# glimmet for the client and MCP cases.
test-windows: windows-unit-tests windows-installer
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) --target glimmet -j $(JOBS)
	GLIMMET_EXE=$(abspath $(WINDOWS_BUILD))/glimmet.exe GLIMMETW_EXE=$(abspath $(WINDOWS_BUILD))/glimmetw.exe \
	  GLIMMET_LINUX=$(abspath $(BUILD_DIR))/glimmet \
	  python3 tests/windows/glimmet_exe_test.py
