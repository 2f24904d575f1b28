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
dev:         ## incremental build of the module into build/dev (seconds after a one-file edit)
	.venv/bin/cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=ON -DPython_EXECUTABLE=$(CURDIR)/.venv/bin/python >/dev/null
	.venv/bin/cmake --build build/dev
quicktest: dev  ## python tests against build/dev, without reinstalling
	PYTHONPATH=build/dev/bindings .venv/bin/python -m pytest -q tests
