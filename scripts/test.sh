#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test program whole; then builds the programs of VQX_TSAN_TESTS
# (tests/CMakeLists.txt) with ThreadSanitizer and runs those whole; last runs the programs of
# VQX_PLAIN_TESTS case by case, built beside the sanitizer tests as the run command builds the
# deliverables (g++, Release), together with the deliverables themselves. Prints the time of each
# phase, and at the end every phase that failed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Most test cases spend their time waiting for peers, timers and windows, not computing: three
# per core keep the cores busy (measured: a case uses about a third of a core).
test_jobs=$((jobs * 3))
phases=()
# A phase that fails does not stop the later ones that can still run: CI reports every failure
# at once, whatever failed first (and whatever ends the script early).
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
report() {
    echo "== phase times so far:"
    printf "   %s\n" "${phases[@]}"
    if [ "${#failed[@]}" -ne 0 ]; then
        echo "== failed: ${failed[*]}"
    fi
}
trap report EXIT

bash scripts/deps.sh || { failed+=("packages"); exit 1; }
# Every test phase runs under a real desktop locale with a decimal comma and in a time zone far
# from UTC (+12:45, +13:45 in summer): the suite holds in any locale and zone, so CI runs it where
# an assumption of "." or of UTC shows. A missing locale would silently give the C one.
test_env=(QT_QPA_PLATFORM=offscreen LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 TZ=Pacific/Chatham)
[ "$(LC_ALL=de_DE.UTF-8 locale -k decimal_point 2>/dev/null)" = 'decimal_point=","' ] &&
    [ -f /usr/share/zoneinfo/Pacific/Chatham ] || { failed+=("test locale and zone"); exit 1; }
phase_done "packages"

# The test builds use clang: it compiles this code base about 1.6 times faster than g++ 12 and
# loads precompiled headers lazily, which halves the compile again. The main program's own build
# (scripts/run.sh) stays with the system compiler.
export CC=clang-14 CXX=clang++-14
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_SANITIZE=ON -DVQX_WERROR=ON \
      -DVQX_TEST_WHOLE_PROGRAMS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON || { failed+=("configure"); exit 1; }
phase_done "configure"
built=1
cmake --build build-test -j"$jobs" || { built=0; failed+=("build"); }
phase_done "build"
# The deliverables with the compiler and flags of the run command (scripts/run.sh: g++, Release,
# no precompiled headers), warnings as errors, so that the shipped compiler's errors and warnings
# are seen here, not first by an operator; in the same build the programs of VQX_PLAIN_TESTS, which
# need a build without the sanitizers (real shortages of memory, which the sanitizers' allocator
# meets by ending the process, and the program's end as it ships): they run against the build that
# ships. Built beside the sanitizer phases' tests, below them: in a session (scheduling group) of
# its own at the lowest priority a group can have, since a nice value only orders work within one
# group (those tests mostly wait for peers, timers and windows; the build takes what they leave).
# Where the system makes no such groups, its nice value keeps it below them.
mkdir -p build-plain
setsid --wait bash -c 'echo 19 > /proc/self/autogroup 2>/dev/null
    CC=gcc CXX=g++ cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_WERROR=ON -DVQX_BENCH=OFF \
        -DVQX_PLAIN_TESTS_ONLY=ON && nice -n 19 cmake --build build-plain -j"$1"' _ "$jobs" \
    > build-plain/plain-build.log 2>&1 &
plain_pid=$!
if [ "$built" -eq 1 ]; then
    (cd build-test && env "${test_env[@]}" ctest --output-on-failure -j"$test_jobs" --timeout 1800) ||
        failed+=("tests")
    phase_done "tests"
fi

# Data races: only the programs of VQX_TSAN_TESTS, and only the targets they need.
built=1
{ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQX_TSAN=ON -DVQX_WERROR=ON -DVQX_BENCH=OFF \
        -DVQX_TEST_WHOLE_PROGRAMS=ON &&
    cmake --build build-tsan -j"$jobs" --target vqx_thread_tests; } || { built=0; failed+=("TSan build"); }
phase_done "TSan build"
if [ "$built" -eq 1 ]; then
    (cd build-tsan && env "${test_env[@]}" ctest --output-on-failure -j"$test_jobs" --timeout 1800) ||
        failed+=("TSan tests")
    phase_done "TSan tests"
fi
plain_built=1
wait "$plain_pid" || plain_built=0
cat build-plain/plain-build.log
phase_done "g++ build of the deliverables and the plain tests (beside the sanitizer tests)"
if [ "$plain_built" -eq 1 ]; then
    (cd build-plain && env "${test_env[@]}" ctest --output-on-failure -j"$test_jobs" --timeout 600) ||
        failed+=("plain tests")
    phase_done "plain tests"
else
    failed+=("g++ build")
fi
[ "${#failed[@]}" -eq 0 ]
