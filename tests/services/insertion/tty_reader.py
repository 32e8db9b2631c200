#!/usr/bin/python3
"""Stands in for a shell's line editor in a terminal: puts the tty in raw mode (or cbreak mode, where
Ctrl+C still interrupts, with --signals), turns bracketed paste on as bash does, optionally shows a
word (--show WORD) at the top left, and appends every byte it receives to OUT. Signals it gets are written
to OUT.signals. It writes OUT.ready once the terminal has
handled its set-up. With --exit-after N it exits once it has received N bytes (its terminal then closes)."""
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
exit_after = None
if "--exit-after" in args:
    exit_after = int(args[args.index("--exit-after") + 1])
received = 0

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
# The terminal answers a cursor position request (ESC [ 6 n) after it has handled everything before it:
# once the answer is in, bracketed paste is on and the word is shown.
os.write(sys.stdout.fileno(), ("\x1b[2J\x1b[H" + (show or "") + "\x1b[?2004h\x1b[6n").encode())
answer = b""
while not answer.endswith(b"R"):
    answer += os.read(fd, 1)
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
    received += len(data)
    if exit_after is not None and received >= exit_after:
        break
