#!/usr/bin/env bash
# Builds the AFP request fuzzer with clang (AddressSanitizer +
# UndefinedBehaviorSanitizer + libFuzzer) and runs it on a fresh seed corpus.
#   tools/fuzz.sh              60 seconds (what tools/test.sh runs)
#   tools/fuzz.sh SECONDS      longer runs for maintainers, e.g. 3600
# The corpus it grew is kept in build-fuzz/corpus for the next run; a crash
# leaves its input in build-fuzz/ as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz corvane_request_fuzzer corvane_fuzz_seeds

corpus=build-fuzz/corpus
mkdir -p "$corpus"
build-fuzz/bin/corvane_fuzz_seeds "$corpus"
cd build-fuzz
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bin/corvane_request_fuzzer -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 corpus
