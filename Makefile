# Shortcuts for development. The scripts do all set-up themselves.
.PHONY: test asan demo bench dev quicktest

test:        ## everything CI runs
	./scripts/test.sh
asan:        ## C++ and Python tests under ASan + UBSan
	./scripts/sanitize.sh
demo:
	./scripts/demo.sh
bench:
	./scripts/bench.sh
# BUILD and JOBS may be set on the command line (several trees can build side by side);
# ccache is used when the machine has it.
BUILD ?= build/dev
JOBS ?= 2
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache,)

dev:         ## incremental build of the module into $(BUILD) (seconds after a one-file edit)
	.venv/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON $(LAUNCHER) -DPython_EXECUTABLE=$(CURDIR)/.venv/bin/python >/dev/null
	.venv/bin/cmake --build $(BUILD) -j $(JOBS)
quicktest: dev  ## python tests against $(BUILD), without reinstalling
	PYTHONPATH=$(BUILD)/bindings .venv/bin/python -m pytest -q tests
