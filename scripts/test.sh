#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test; then builds the platform, SDK and communication tests with ThreadSanitizer
# and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_SANITIZE=ON -DVQX_WERROR=ON
cmake --build build-test -j"$(nproc)"
(cd build-test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600)

# Data races: only the tests whose code runs threads, and only the targets they need.
tsan_start=$(date +%s)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_TSAN=ON -DVQX_WERROR=ON -DVQX_BENCH=OFF
cmake --build build-tsan -j"$(nproc)" --target vqx_thread_tests
(cd build-tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600 \
    -L '^(platform|include|plugins/)')
echo "ThreadSanitizer build and tests: $(( $(date +%s) - tsan_start )) s"
