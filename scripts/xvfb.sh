# Sourced by the scripts that drive the real program on a screen of its own.
#
#   start_xvfb WIDTHxHEIGHTxDEPTH
#
# starts Xvfb on a display no other server holds (Xvfb picks it and names it
# once it takes connections), exports DISPLAY and sets xvfb to its process.
# A server is only taken once a client has connected to it; one that does
# not answer is stopped and another started, three times at most. Fails,
# with the server's own last words, when none is up within 30 seconds each,
# however busy the machine.
start_xvfb() {
  local attempt
  for attempt in 1 2 3; do
    if start_one_xvfb "$1"; then return 0; fi
    echo "Xvfb did not start (attempt $attempt)" >&2
  done
  return 1
}

# One try of start_xvfb.
start_one_xvfb() {
  local named log
  named=$(mktemp)
  log=$(mktemp)
  # -noreset: by default the server starts over when its last client leaves,
  # and a client connecting meanwhile is turned away; the check below is
  # such a last client, the program the next one.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$1" 3>"$named" >"$log" 2>&1 &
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
  local answered=
  if [ -n "$number" ]; then
    if command -v xdotool >/dev/null; then
      for _ in $(seq 300); do
        if DISPLAY=:$number xdotool getdisplaygeometry >/dev/null 2>&1; then answered=1; break; fi
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
      done
    else
      answered=1
    fi
  fi
  if [ -z "$answered" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    tail -n 5 "$log" | sed 's/^/  Xvfb: /' >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"  # Xvfb keeps writing into it, unseen
  export DISPLAY=:$number
}
