# Sourced by the scripts that drive the real program on a screen of its own.
#
#   start_xvfb WIDTHxHEIGHTxDEPTH
#
# starts Xvfb on a display no other server holds (Xvfb picks it and names it
# once it takes connections), exports DISPLAY and sets xvfb to its process.
# Fails when no server is up within 30 seconds, however busy the machine.
start_xvfb() {
  local named
  named=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "$1" 3>"$named" >/dev/null 2>&1 &
  xvfb=$!
  local number=
  for _ in $(seq 300); do
    # Xvfb writes the number and a newline when it is ready.
    if [ "$(tail -c 1 "$named" 2>/dev/null | od -An -c | tr -d ' ')" = '\n' ]; then
      number=$(head -n 1 "$named")
      break
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$named"
  if [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$number
}
