# shellcheck shell=bash
# Sourced by scripts/test-session and scripts/run: a session D-Bus of our own and a keyring on it that never
# asks anything (gnome-keyring-daemon serving org.freedesktop.secrets, its login keyring unlocked from the
# start).
#
# session_bus_start DIR LOG
#   Starts dbus-run-session in the background around a holder process that writes the bus address to
#   DIR/bus-address and then sleeps; dbus-run-session's output goes to LOG. Sets session_bus_pid (the
#   dbus-run-session). The bus is ready once session_bus_ready DIR succeeds; session_bus_adopt DIR then
#   exports DBUS_SESSION_BUS_ADDRESS and sets session_bus_holder_pid.
#   To stop the bus, end the holder: dbus-run-session then stops its dbus-daemon and exits by itself (a
#   signal to dbus-run-session would leave the daemon behind).
#
# keyring_start DIR LOG
#   Starts gnome-keyring-daemon (secrets component only) in the foreground of a background job on the bus
#   of DBUS_SESSION_BUS_ADDRESS, its output in LOG. --unlock reads the login keyring's password from stdin
#   up to EOF; a keyring that does not exist yet is created with it, so it is unlocked from the start and no
#   prompt ever appears. The daemon keeps its keyrings where it always does ($XDG_DATA_HOME/keyrings, else
#   ~/.local/share/keyrings): callers point XDG_DATA_HOME or HOME at a throwaway folder for it. Sets
#   keyring_pid. Ready once secrets_owned succeeds.
#
# The password of the keyrings created here (the tests unlock them again with it).
session_keyring_password=quillvane-test

session_bus_start() {
  local dir="$1" log="$2"
  rm -f "$dir/bus-address" "$dir/bus-address.pid"
  # shellcheck disable=SC2016 # expanded by the inner sh
  dbus-run-session -- sh -c 'echo "$$" > "$1.pid"; echo "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp"; mv "$1.tmp" "$1"; exec sleep infinity' \
    sh "$dir/bus-address" >"$log" 2>&1 &
  # shellcheck disable=SC2034 # read by the scripts that source this file
  session_bus_pid=$!
}

session_bus_ready() { # dir
  test -s "$1/bus-address"
}

session_bus_adopt() { # dir
  # shellcheck disable=SC2034 # read by the scripts that source this file
  read -r session_bus_holder_pid <"$1/bus-address.pid"
  read -r DBUS_SESSION_BUS_ADDRESS <"$1/bus-address"
  export DBUS_SESSION_BUS_ADDRESS
}

keyring_start() {
  local dir="$1" log="$2"
  printf '%s' "$session_keyring_password" >"$dir/keyring-password"
  gnome-keyring-daemon --foreground --unlock --components=secrets <"$dir/keyring-password" >"$log" 2>&1 &
  # shellcheck disable=SC2034 # read by the scripts that source this file
  keyring_pid=$!
}

# Whether a session bus answers at DBUS_SESSION_BUS_ADDRESS.
session_bus_answers() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetId >/dev/null 2>&1
}

secrets_owned() {
  [[ "$(dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null)" == *"boolean true"* ]]
}

# Whether the bus would start a Secret Service on the first call (a keyring the desktop starts on demand).
secrets_activatable() {
  dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}
