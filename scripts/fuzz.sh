#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into build-fuzz/ and runs
# each for SECONDS (default 600), one after another; with no TARGET, all of
# them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Each target starts from its seeds in fuzz/corpus/<target>/ and grows its
# own corpus in build-fuzz/corpus/<target>/ (kept between runs, not in git).
# Inputs that crash, hang or run out of memory go to
# build-fuzz/findings/<target>/, the whole output to build-fuzz/logs/.
# Each target runs as one process on one core. At the end a table gives per
# target the executions, the speed, the final coverage (cov: edges, ft:
# features), the corpus (inputs/bytes) and what was found.
#
# Environment:
#   TOVI_FUZZ_JOBS=N        build jobs (default 2)
#   TOVI_FUZZ_CORES=N       fuzz N targets at a time, one per core (default 1)
#   TOVI_FUZZ_KEEP_GOING=1  keep fuzzing after a finding (libFuzzer's fork
#                           mode with one job), so one run can find several
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-600}
[ $# -gt 0 ] && shift
case $seconds in
  '' | *[!0-9]*)
    echo "usage: $0 [SECONDS] [TARGET...]" >&2
    exit 2
    ;;
esac

cores=${TOVI_FUZZ_CORES:-1}
case $cores in
  '' | *[!0-9]*)
    echo "TOVI_FUZZ_CORES must be a number of cores, not '$cores'" >&2
    exit 2
    ;;
esac

all_targets=(book_details_fuzz chapter_list_fuzz chapter_text_fuzz charset_fuzz gzip_fuzz
  hot_book_fuzz hot_list_fuzz html_selector_fuzz http_headers_fuzz ini_file_fuzz
  pattern_matcher_fuzz rule_source_fuzz search_page_fuzz skin_file_fuzz skin_source_fuzz
  text_ops_fuzz url_fuzz)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [ -f "$root/fuzz/$t.cpp" ] || { echo "unknown target: $t" >&2; exit 2; }
done

# The longest input each target is given: whole pages for the adapters and
# whole rule files (up to their 1 MiB) for rule_source_fuzz, less where the
# input is a few fields.
max_len() {
  case $1 in
    search_page_fuzz | chapter_list_fuzz | chapter_text_fuzz | book_details_fuzz | hot_list_fuzz | \
      hot_book_fuzz | rule_source_fuzz) echo 1048576 ;;
    gzip_fuzz | skin_file_fuzz | skin_source_fuzz | html_selector_fuzz)
      echo 65536 ;;
    ini_file_fuzz) echo 16384 ;;
    charset_fuzz) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# What the project needs, then clang and its fuzzer runtime (libFuzzer's
# library ships in libclang-rt-14-dev).
"$root/scripts/install-deps.sh"
missing=()
for p in clang-14 libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVI_BUILD_FUZZ=ON \
  -DTOVI_BUILD_TESTS=OFF -DTOVI_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"${TOVI_FUZZ_JOBS:-2}"

mkdir -p "$build/logs"
summary=$build/logs/summary.txt
printf '%-22s %7s %12s %9s %8s %8s %14s  %s\n' target seconds executions exec/s cov ft corpus findings \
  | tee "$summary"
# Fuzzes target $1 for the given time and adds its line to the table;
# fails when it found something.
run_target() {
  local t=$1 corpus findings log before options start rc elapsed last execs cov ft corp rate found what
  local found_any=0
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$findings"
  if [ -d "$root/fuzz/corpus/$t" ]; then cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true; fi
  before=$(find "$findings" -type f | wc -l)

  options=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/")
  if [ "${TOVI_FUZZ_KEEP_GOING:-0}" = 1 ]; then
    options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  start=$(date +%s)
  rc=0
  UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$t" "${options[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  elapsed=$(($(date +%s) - start))

  # The last status line carries the executions and the coverage.
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  execs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  [ -n "$execs" ] || execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)
  ft=$(grep -oE 'ft: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)
  # Inputs kept in the corpus / their total size, as libFuzzer counts them.
  corp=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' <<<"$last" | cut -d' ' -f2 || true)
  rate=$(grep -oE 'stat::average_exec_per_sec: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  [ -n "$rate" ] || rate=$(( ${execs:-0} / (elapsed > 0 ? elapsed : 1) ))
  found=$(( $(find "$findings" -type f | wc -l) - before ))
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
    what="$found new in findings/$t (exit $rc; see logs/$t.log)"
    found_any=1
  else
    what="none"
  fi
  printf '%-22s %7s %12s %9s %8s %8s %14s  %s\n' "$t" "$elapsed" "${execs:-?}" "$rate" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$what" | tee -a "$summary"
  return $found_any
}

status=0
if [ "$cores" -le 1 ]; then
  for t in "${targets[@]}"; do
    run_target "$t" || status=1
  done
else
  # One lane of targets per core, each lane one after another.
  lanes=()
  for ((lane = 0; lane < cores; ++lane)); do
    (
      lane_status=0
      for ((i = lane; i < ${#targets[@]}; i += cores)); do
        run_target "${targets[i]}" || lane_status=1
      done
      exit $lane_status
    ) &
    lanes+=($!)
  done
  for pid in "${lanes[@]}"; do
    wait "$pid" || status=1
  done
fi
echo "Table in $summary"
exit $status
