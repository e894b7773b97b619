#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as built for
# users, once more under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the concurrent parts under ThreadSanitizer. Each build has its own folder
# under build/ (or $TOVI_BUILD_DIR).
#   scripts/test.sh            all three
#   scripts/test.sh plain      only the first
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
stages=${1:-all}
"$root/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen

echo "== tests"
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
[ "$stages" = plain ] && exit 0

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Leaks are looked for in the program's code only: the system's fonts and
# graphics libraries keep caches for the life of the process.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizer-leaks.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TOVI_BUILD_DIR=$build/asan "$root/scripts/build.sh" -DTOVI_SANITIZE=address -DTOVI_BUILD_BENCH=OFF
ctest --test-dir "$build/asan" --output-on-failure -j"$(nproc)" -E '^layers\.'

echo "== the concurrent parts under ThreadSanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp
TOVI_BUILD_DIR=$build/tsan "$root/scripts/build.sh" -DTOVI_SANITIZE=thread -DTOVI_BUILD_BENCH=OFF \
  --target tovi_tests --target tovi_reader_tests
"$build/tsan/tests/tovi_tests" \
  --gtest_filter='WorkerPool*:DownloadJob*:DownloadResume*:HostLimiter*:BusySite*:RetryAfterTest*:PageFetcher.CookieStore*:PageFetcher.ManyThreads*:ChapterText*ManyThreads*:FetchBounds.Cancelling*:RuleSourcesAtOnce*:PrepareInOrder*:ChapterCheck*'
"$build/tsan/tests/tovi_reader_tests"
