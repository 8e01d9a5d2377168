# A virtual X display of our own (Xvfb), for the end-to-end tests, the demo and the screenshots.
# Sourced, not run:
#
#   source scripts/lib/virtual-display.bash
#   virtual_display_start FOLDER NAME   # sets DISPLAY, QT_QPA_PLATFORM; NAME prefixes messages
#   virtual_display_still_ours          # false once our socket file is gone
#   virtual_display_stop                # stops the server and waits until it has gone
#   virtual_display_stop_process PID    # stops one of our own background processes, and waits
#
# Why the care. Xvfb -displayfd takes the lowest display number whose abstract socket
# "@/tmp/.X11-unix/XN" is free. A server that is told to stop closes that socket first and only
# then unlinks its socket file /tmp/.X11-unix/XN. A server started in between takes the number,
# replaces the file with its own, and the dying server then unlinks the new one. xdotool still
# reaches the new server through the abstract socket; a Qt program looks for the file and ends
# with "could not connect to display". So no server of ours starts while another of ours stops:
# both are done under one lock, taken on the folder that every server on the machine shares, and
# a stop waits until the server has gone. A server is only used once its socket file is there
# (a server that is not ours, stopping at the wrong moment, is caught that way).
#
# And a server never resets (-noreset). By default an X server resets each time its last client
# leaves, and a client that connects during the reset is dropped before its connection is set up:
# the probe below (xdotool) leaves just before the program under test arrives, and the program
# then ends with "could not connect to display" although the server and its socket file are there.

virtual_display_pid=
virtual_display_lock_fd=

virtual_display_lock() {
  local folder=/tmp/.X11-unix
  [ -d "$folder" ] || mkdir -m 1777 "$folder" 2>/dev/null || [ -d "$folder" ] || return 1
  exec {virtual_display_lock_fd}<"$folder" || return 1
  flock -w 120 "$virtual_display_lock_fd"
}

virtual_display_unlock() {
  [ -n "$virtual_display_lock_fd" ] || return 0
  exec {virtual_display_lock_fd}<&-
  virtual_display_lock_fd=
}

# Waits up to $1 tenths of a second for the command after it to succeed.
virtual_display_poll() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    kill -0 "$virtual_display_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

virtual_display_number_named() { [ -s "$1/display" ]; }
virtual_display_answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }

# True while the server we started runs and its socket file, which a Qt program needs, is there.
virtual_display_still_ours() {
  [ -n "$virtual_display_pid" ] && kill -0 "$virtual_display_pid" 2>/dev/null &&
    [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ]
}

virtual_display_start() {
  local folder=$1 name=$2 attempt
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || {
    echo "$name: Xvfb or xdotool is missing: run scripts/setup" >&2
    return 1
  }
  virtual_display_lock || {
    echo "$name: could not lock /tmp/.X11-unix to start a virtual display" >&2
    return 1
  }
  for attempt in 1 2 3; do
    rm -f "$folder/display"
    # The server must not inherit the lock: it would hold it for as long as it runs.
    (
      exec {virtual_display_lock_fd}<&-
      exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$folder/display" \
        2>"$folder/xvfb.log"
    ) &
    virtual_display_pid=$!
    if virtual_display_poll 300 virtual_display_number_named "$folder"; then
      export DISPLAY=":$(head -n 1 "$folder/display")"
      export QT_QPA_PLATFORM=xcb
      unset WAYLAND_DISPLAY
      # The server names its number before it accepts connections.
      if virtual_display_poll 300 virtual_display_answers && virtual_display_still_ours; then
        virtual_display_unlock
        return 0
      fi
    fi
    echo "$name: the virtual display ${DISPLAY:-} did not hold (attempt $attempt)," \
      "starting another" >&2
    virtual_display_stop_process "$virtual_display_pid"
  done
  virtual_display_unlock
  virtual_display_pid=
  echo "$name: no virtual display:" >&2
  cat "$folder/xvfb.log" >&2
  return 1
}

virtual_display_stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  # A process that ignores the request is made to go after 10 s.
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

virtual_display_stop() {
  [ -n "$virtual_display_pid" ] || return 0
  virtual_display_lock || true
  virtual_display_stop_process "$virtual_display_pid"
  virtual_display_pid=
  virtual_display_unlock
}
