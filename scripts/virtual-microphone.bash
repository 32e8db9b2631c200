# shellcheck shell=bash
# Sourced by scripts/test-session and scripts/run: a PulseAudio daemon of our own with a "speakers" null
# sink (the default sink) and a virtual microphone "virtualmic" (the default source) fed by the null sink
# "micfeed". Anything played into micfeed is what the microphone hears:
#   PULSE_SERVER=<its server> paplay -d micfeed speech.wav
#
# virtual_microphone_start DIR LOG
#   Starts the daemon in the background with its socket and configuration in DIR (keep DIR short: unix
#   socket paths are limited to 107 bytes) and its log in LOG. Sets virtual_microphone_pid and exports
#   PULSE_SERVER and QUILLVANE_TEST_MIC_SINK (micfeed). The daemon is ready once `pactl info` answers.
#
# As root, `pulseaudio --system=false` only warns ("not intended to be run as root") and runs as a normal
# per-user daemon; it needs no --system mode and no extra flag here. -n skips the distribution's
# default.pa, so only the modules below are loaded (no hardware, no X11 or D-Bus publishing modules).
# Clients find the daemon through PULSE_SERVER; anonymous auth spares them the cookie. The shared ring-buffer
# channel is off: with it, libpulse sometimes aborts a Qt client at exit ("p->srb == srb", pstream.c).
# Qt ignores monitor sources, hence the remap source over micfeed's monitor.
virtual_microphone_start() {
  local dir="$1" log="$2"
  local socket="$dir/pulse/native"
  mkdir -m 0700 "$dir/pulse"
  cat >"$dir/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1 srbchannel=no
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=micfeed sink_properties=device.description=Microphone_feed
load-module module-remap-source source_name=virtualmic master=micfeed.monitor channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right source_properties=device.description=Virtual_microphone
set-default-sink speakers
set-default-source virtualmic
PA
  # Its own session (as scripts/run's display): a Ctrl-C in the caller's terminal reaches the app first.
  setsid pulseaudio --daemonize=no --system=false -n -F "$dir/pulse.pa" --exit-idle-time=-1 \
    --use-pid-file=no --high-priority=no --realtime=no --log-target=stderr >"$log" 2>&1 &
  # shellcheck disable=SC2034 # read by the scripts that source this file
  virtual_microphone_pid=$!
  export PULSE_SERVER="unix:$socket"
  export QUILLVANE_TEST_MIC_SINK=micfeed
}
