# Dariv: `make run` builds everything and starts the program; `make test` builds and runs every test.
# Both install what they need first (scripts/setup).

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup web host run test test-host test-web bench clean

all: host

setup:
	scripts/setup

web: setup
	cd web && npm run build

host: web
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Without a desktop session (a server, CI) the program runs on a virtual display.
run: host
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then $(BUILD)/dariv; else xvfb-run -a $(BUILD)/dariv; fi

test: host
	$(MAKE) test-web
	$(MAKE) test-host

test-host:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The web tests drive the host of this BUILD (unless DARIV_HOSTD names another), never a stale build/.
DARIV_HOSTD ?= $(abspath $(BUILD))/dariv-hostd
test-web:
	cd web && DARIV_HOSTD='$(DARIV_HOSTD)' npm test

bench: host
	@ls bench/*.sh >/dev/null 2>&1 && for b in bench/*.sh; do $$b $(BUILD); done || echo "no benchmarks yet"

clean:
	rm -rf $(BUILD) web/dist
