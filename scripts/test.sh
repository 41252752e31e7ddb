#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test program whole, while every source is checked without the precompiled
# headers; then builds the tests whose code runs threads with ThreadSanitizer and runs those; last
# the tests that need a build without sanitizers. Prints the time of each phase.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Most test cases spend their time waiting for peers, timers and windows, not computing: three
# per core keep the cores busy (measured: a case uses about a third of a core).
test_jobs=$((jobs * 3))
phases=()
# A phase whose tests fail does not stop the later ones: CI reports every failure at once.
failed=()
phase_start=$(date +%s)
# Ends the current phase: records its name and duration, prints it, starts the next clock.
phase_done() {
    local now
    now=$(date +%s)
    phases+=("$1: $((now - phase_start)) s")
    echo "== $1: $((now - phase_start)) s"
    phase_start=$now
}
trap 'echo "== phase times so far:"; printf "   %s\n" "${phases[@]}"' EXIT

bash scripts/deps.sh
phase_done "packages"

# The test builds use clang: it compiles this code base about 1.6 times faster than g++ 12 and
# loads precompiled headers lazily, which halves the compile again. The main program's own build
# (scripts/run.sh) stays with the system compiler.
export CC=clang-14 CXX=clang++-14
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_SANITIZE=ON -DVQX_WERROR=ON \
      -DVQX_TEST_WHOLE_PROGRAMS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
phase_done "configure"
cmake --build build-test -j"$jobs"
phase_done "build"
# The precompiled headers hide a missing include: every source is checked again without them
# (syntax only), so that a user's build without them compiles too. The check runs beside the
# tests, below their priority: the tests mostly wait for peers, timers and windows.
nice -n 15 python3 scripts/check-includes.py build-test "$jobs" > build-test/check-includes.log 2>&1 &
includes_pid=$!
(cd build-test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$test_jobs" --timeout 1800) ||
    failed+=("tests")
phase_done "tests"
wait "$includes_pid" || failed+=("includes")
cat build-test/check-includes.log
phase_done "includes (beside the tests)"

# Data races: only the tests whose code runs threads, and only the targets they need.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_TSAN=ON -DVQX_WERROR=ON -DVQX_BENCH=OFF \
      -DVQX_TEST_WHOLE_PROGRAMS=ON
cmake --build build-tsan -j"$jobs" --target vqx_thread_tests
phase_done "TSan build"
# Without the sanitizers: the tests whose cases meet a real shortage of memory, which the
# sanitizers' allocator ends the process on. Built beside the ThreadSanitizer tests, below their
# priority.
(cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_WERROR=ON -DVQX_BENCH=OFF \
       -DVQX_PLAIN_TESTS_ONLY=ON && nice -n 15 cmake --build build-plain -j"$jobs" --target vqx_plain_tests) \
    > build-tsan/plain-build.log 2>&1 &
plain_pid=$!
(cd build-tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$test_jobs" --timeout 1800) ||
    failed+=("TSan tests")
phase_done "TSan tests"
plain_status=0
wait "$plain_pid" || plain_status=$?
cat build-tsan/plain-build.log
if [ "$plain_status" -ne 0 ]; then
    echo "== failed: the plain build"
    exit 1
fi
phase_done "plain build (beside the TSan tests)"
(cd build-plain && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$test_jobs" --timeout 600) ||
    failed+=("plain tests")
phase_done "plain tests"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "== failed: ${failed[*]}"
    exit 1
fi
