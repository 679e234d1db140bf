#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: once as released (Release),
# once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIX_SANITIZE=ON -DQUORVIX_GUI=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")

# The Windows build of the command line, run under Wine and held against the Linux build above.
bash scripts/build-windows.sh
bash scripts/test-windows.sh
