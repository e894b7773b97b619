#!/usr/bin/env bash
# The offline demo: installs what is missing, builds, serves every book
# source's sample pages on local ports and starts the program pointed at
# them. It shows the three example rule sources too (examples/sources/,
# 示例·GBK书站, 示例·分页目录 and 示例·分页章节): their files are copied into
# the sources/ folder beside the demo's data.ini while it runs, leaving alone
# any file of that name already there. tovi-cli can use the same sites while the demo
# runs:
#   build/src/tovi-cli --settings build/src/data.ini search 2 星河
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVI_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

mkdir -p "$build/src/sources"
copied=()
for rule in "$root"/examples/sources/*.json; do
  target="$build/src/sources/$(basename "$rule")"
  if [ ! -e "$target" ]; then
    cp "$rule" "$target"
    copied+=("$target")
  fi
done

log=$(mktemp)
"$build/tests/tovi-demo-sites" --settings "$build/src/data.ini" >"$log" 2>&1 &
demo=$!
# Stopped, the sites put back the hosts data.ini held before the demo, and
# the rule files the demo copied go again.
trap 'kill $demo 2>/dev/null; wait $demo 2>/dev/null || true; rm -f "$log" "${copied[@]}"' EXIT
for _ in $(seq 100); do
  grep -q "ready" "$log" && break
  sleep 0.1
done
cat "$log"
"$build/src/tovi" "$@"
