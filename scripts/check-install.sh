#!/usr/bin/env bash
# Installs the built program into a temporary prefix and checks it as a
# user's system would see it: the two programs (the window under Xvfb), the
# desktop entry, the icons at every size; then makes the Debian package and
# checks its files and the dependencies it declares.
#   scripts/check-install.sh [BUILD_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${TOVI_BUILD_DIR:-$root/build}}
for tool in desktop-file-validate dpkg-deb cpack Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "check-install: $tool is missing, skipped"; exit 77; }
done
work=$(mktemp -d)
xvfb=
program=
trap 'kill $program $xvfb 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=(bin/tovi bin/tovi-cli share/applications/tovi.desktop
          share/icons/hicolor/scalable/apps/tovi.svg)
for size in 16 22 24 32 48 64 128 256; do
  expected+=(share/icons/hicolor/${size}x${size}/apps/tovi.png)
done
for file in "${expected[@]}"; do [ -f "$prefix/$file" ] || fail "not installed: $file"; done
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || fail "installed files differ: $installed"
desktop-file-validate "$prefix/share/applications/tovi.desktop" || fail "the desktop entry is not valid"
for size in 16 22 24 32 48 64 128 256; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/tovi.png" | grep -q "$size x $size" ||
    fail "the ${size}px icon is not ${size}x${size}"
done

# Both programs start. The installed window, with a home of its own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
"$prefix/bin/tovi-cli" --help | grep -q "usage: tovi-cli" || fail "tovi-cli --help"
source "$root/scripts/xvfb.sh"
start_xvfb 1024x768x24
export QT_QPA_PLATFORM=xcb
"$prefix/bin/tovi" >"$work/tovi.log" 2>&1 &
program=$!
window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "Tovi" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the installed program showed no window: $(cat "$work/tovi.log")"
kill $program
program=

# The package.
(cd "$build" && cpack >/dev/null)
package=$(ls -t "$build"/tovi_*_*.deb | head -n 1)
contents=$(dpkg-deb -c "$package" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort)
[ "$contents" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || fail "the package's files differ: $contents"
depends=$(dpkg-deb -f "$package" Depends)
for library in libqt6widgets6 libqt6multimedia6 libespeak-ng1 espeak-ng-data libcurl4 libpcre2-8-0 \
  libzip4 libopencc1.1 libxml2 libsqlite3-0; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
echo "check-install: installed $(wc -l <<<"$installed") files, the window started; $(basename "$package") depends on: $depends"
