#!/usr/bin/env bash
# Fails when a program or library named here carries a library search path
# (RPATH or RUNPATH) with an empty or relative entry: the loader reads those
# as the working folder, so whoever can write there could have a library of
# theirs loaded.
#   scripts/check-runpath.sh FILE...
set -euo pipefail
status=0
for file in "$@"; do
  paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -z "$paths" ] && continue
  while IFS= read -r path; do
    IFS=: read -r -a entries <<<"$path:"
    [ "${path: -1}" = : ] && entries+=("")  # a trailing separator is an empty entry
    for entry in "${entries[@]}"; do
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'*) ;;
        *) echo "$file: the search path [$path] has the entry '$entry'"; status=1; break ;;
      esac
    done
  done <<<"$paths"
done
exit $status
