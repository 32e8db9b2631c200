#!/usr/bin/python3
"""Stands in for a shell's line editor in a terminal: puts the tty in raw mode (or cbreak mode, where
Ctrl+C still interrupts, with --signals), turns bracketed paste on as bash does, optionally shows a
word (--show WORD) at the top left, and appends every byte it receives to OUT. Signals it gets are written
to OUT.signals. It writes OUT.ready once it listens."""
import os
import signal
import sys
import termios
import tty

args = sys.argv[1:]
keep_signals = "--signals" in args
show = None
if "--show" in args:
    show = args[args.index("--show") + 1]
out = args[-1]

def on_signal(number, frame):
    with open(out + ".signals", "a") as f:
        f.write(signal.Signals(number).name + "\n")

for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
    signal.signal(s, on_signal)

fd = sys.stdin.fileno()
if keep_signals:
    tty.setcbreak(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
else:
    tty.setraw(fd)
sys.stdout.write("\x1b[2J\x1b[H" + (show or "") + "\x1b[?2004h")
sys.stdout.flush()
open(out, "wb").close()
open(out + ".ready", "w").close()
while True:
    try:
        data = os.read(fd, 4096)
    except InterruptedError:
        continue
    if not data:
        break
    with open(out, "ab") as f:
        f.write(data)
