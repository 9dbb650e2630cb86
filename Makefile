# Dariv: `make run` builds everything and starts the program; `make test` builds and runs every test.
# Both install what they need first (scripts/setup).

BUILD ?= build
JOBS ?= $(shell nproc)
# Most host tests wait (Dovecot, SMTP, a web view's start): ctest runs four a core so that the waits
# overlap, while the tests that keep a core busy (web views, whole-program runs, fuzzers) hold one of
# JOBS `cpus` each (their RESOURCE_GROUPS), so that no more of them run at once than there are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
CMAKE_FLAGS ?=
# The cloud service's origin, for the web application and the host's content-security policy alike
# (empty: a build without the cloud).
CLOUD_ORIGIN ?= $(VITE_CLOUD_ORIGIN)
# The company-logo service's origin, for both as well (empty: the default of each).
LOGO_ORIGIN ?= $(VITE_LOGO_ORIGIN)

.PHONY: all setup web host run test test-host test-web bench clean

all: host

setup:
	scripts/setup

web: setup
	cd web && VITE_CLOUD_ORIGIN='$(CLOUD_ORIGIN)' VITE_LOGO_ORIGIN='$(LOGO_ORIGIN)' npm run build

host: web
	cmake -S . -B $(BUILD) -G Ninja -DDARIV_CLOUD_ORIGIN='$(CLOUD_ORIGIN)' -DDARIV_LOGO_HOST='$(LOGO_ORIGIN)' $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Without a desktop session (a server, CI) the program runs on a virtual display.
run: host
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then $(BUILD)/dariv; else xvfb-run -a $(BUILD)/dariv; fi

test: host
	$(MAKE) test-web
	$(MAKE) test-host

# Both record the CPU time of their run beside their report for scripts/test-cost.
test-host:
	mkdir -p $(BUILD)/Testing/Temporary
	printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %s}]}]}\n' \
	  $(JOBS) > $(BUILD)/Testing/cpus.json
	cd $(BUILD) && $(CURDIR)/scripts/test-cost --record Testing/Temporary/cpu.tsv -- \
	  ctest --output-on-failure -j $(TEST_JOBS) --resource-spec-file Testing/cpus.json

# The web tests drive the host of this BUILD (unless DARIV_HOSTD names another), never a stale build/.
DARIV_HOSTD ?= $(abspath $(BUILD))/dariv-hostd
# The layer check first: it takes seconds, and an import that runs up fails before the long suite.
test-web:
	cd web && npm run check:layers && DARIV_HOSTD='$(DARIV_HOSTD)' ../scripts/test-cost --record .vitest-cpu.tsv -- npm test

bench: host
	@ls bench/*.sh >/dev/null 2>&1 && for b in bench/*.sh; do $$b $(BUILD); done || echo "no benchmarks yet"

clean:
	rm -rf $(BUILD) web/dist
