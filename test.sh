#!/usr/bin/env bash
# ./test.sh: installs what is missing, builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all through CTest.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/install-deps.sh
zun_install_missing "${ZUN_BUILD_PACKAGES[@]}" "${ZUN_TEST_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
# The benchmarks are built here too, against the same libraries, so a tool that no longer
# compiles cannot land (no test runs them, so their own files are compiled unoptimised and
# uninstrumented); so are the fuzz targets, with a main of our own, and a test runs each once
# over its seeds and past findings (fuzz/README.md). Every header is parsed on its own, and the
# libraries and each test room are compiled as a few large files (ZUN_UNITY_BUILD), so the
# templates their files share are compiled once per batch.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUN_SANITIZE=ON \
  -DZUN_BENCH=ON -DZUN_BENCH_BUILD_ONLY=ON -DZUN_UNITY_BUILD=ON >/dev/null
cmake --build build/test -j "$jobs"
# The leak checker of Debian's GCC 12 misreads the dynamic TLS blocks that glibc 2.36 hands out
# and can crash at exit, depending only on how the binary happens to be laid out; it is told not
# to follow __tls_get_addr, and leaks are still checked.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build/test --output-on-failure -j "$jobs"
