#!/usr/bin/env bash
# Checks that server/ includes point one way (tools/check-layers.sh), then
# builds corvane and runs every test three times: in a normal build, in an
# AddressSanitizer + UndefinedBehaviorSanitizer build and in a ThreadSanitizer
# build; then fuzzes the AFP requests and the DSI stream for a minute each in
# a clang build with AddressSanitizer + UndefinedBehaviorSanitizer.
# Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

echo "== layers"
tools/check-layers.sh

run_suite() {
  local dir=$1; shift
  echo "== build ${dir} $*"
  cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON -DCORVANE_TESTS=ON "$@" >/dev/null
  ninja -C "$dir"
  echo "== test ${dir}"
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 300)
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build-tsan -DCORVANE_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== fuzz the AFP requests and the DSI stream for 60 s each"
tools/fuzz.sh 60
