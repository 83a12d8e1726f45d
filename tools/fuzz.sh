#!/usr/bin/env bash
# Builds the two fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each on a fresh seed corpus:
#   corvane_request_fuzzer     runs of AFP requests to a logged-in session
#   corvane_dsi_stream_fuzzer  byte streams to a real connection (DSI frames)
#   tools/fuzz.sh              60 seconds each (what tools/test.sh runs)
#   tools/fuzz.sh SECONDS      longer runs for maintainers, e.g. 3600
# The corpora they grew are kept in build-fuzz/corpus-* for the next run; a
# crash leaves its input in build-fuzz/ as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz corvane_request_fuzzer corvane_dsi_stream_fuzzer corvane_fuzz_seeds

cd build-fuzz
bin/corvane_fuzz_seeds corpus-requests corpus-streams
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for fuzzer in request:requests dsi_stream:streams; do
  echo "== corvane_${fuzzer%%:*}_fuzzer for ${seconds} s"
  "bin/corvane_${fuzzer%%:*}_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 "corpus-${fuzzer##*:}"
done
