#!/usr/bin/env bash
# Configures and builds Tovi into build/ (or $TOVI_BUILD_DIR). Arguments
# starting with -D go to the configuration; `--target NAME` builds only that.
#   scripts/build.sh [-DOPTION=VALUE]... [--target NAME]...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
configure=()
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) configure+=("$1"); shift ;;
  esac
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
