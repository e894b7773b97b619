#!/usr/bin/env bash
# Runs the tests while stress-ng keeps every core busy, as on a machine
# shared with other work: a test that passes only on an idle machine fails
# here. The stage is scripts/test.sh's: plain (the default) or all. The
# program is built before the load starts; stress-ng is stopped however the
# tests end.
#   scripts/test-under-load.sh [plain|all]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=${1:-plain}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cores=$(nproc)
# A session of its own: its workers go with it, and a Ctrl-C at the
# terminal reaches only this script, which stops them.
setsid stress-ng --cpu "$cores" --timeout 0 --quiet &
load=$!
stop_load() {
  kill -TERM -- "-$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "== under load: stress-ng --cpu $cores"
"$root/scripts/test.sh" "$stage"
