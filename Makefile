# The two commands a user needs: `make demo` and `make test`.
.PHONY: all build demo test bench asan tsan clean format

# The scripts run make in turn: no "Entering directory" lines from it.
MAKEFLAGS += --no-print-directory

all: build

build:
	@scripts/build

# NORVAX_COMMAND: a build that stops names the command the user ran.
demo:
	@NORVAX_COMMAND="make demo" scripts/demo

test:
	@NORVAX_COMMAND="make test" scripts/test

# Speed of the wire, the request-reply round trip and the state queries (not part of test).
bench:
	@NORVAX_COMMAND="make bench" scripts/bench

# The C++ suite under AddressSanitizer or ThreadSanitizer (build-address/, build-thread/).
asan:
	@scripts/sanitize address

tsan:
	@scripts/sanitize thread

format:
	find base middleware2 msgs urdf_kdl include src client python sim tests bench examples \
	  \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r clang-format -i

clean:
	rm -rf build build-address build-thread
