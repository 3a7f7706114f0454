#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs sconto.exe under Wine on a console and checks when it waits for a key at the end.

usage: console.py [--timeout SECONDS] [--hidden-output EXE] --list
                                    names of all cases, one a line
       console.py [--timeout SECONDS] [--hidden-output EXE] CASE COMMAND...
                                    run COMMAND (wine, behind its environment, and sconto.exe)

A case that takes longer than SECONDS (30 unless given) fails, and everything it started is
killed, what Wine started for the program too. So is it when the driver is stopped by SIGTERM.

Wine makes a console of a terminal: started on a pseudo-terminal, sconto.exe is alone on its
console, as when it is double-clicked, and started through cmd /c it shares it, as from a
Command Prompt. Each case puts the terminal on some of the standard streams and pipes on the
others, types or pipes one dialogue, and checks whether the program waits for a key after its
last line, that the key is not echoed, and its status. EXE is console-hidden-output.exe,
built beside sconto.exe, without which the case that needs it is skipped.
"""
import contextlib
import os
import pty
import re
import signal
import subprocess
import sys
import threading
import time
import tty

TIMEOUT = 30
MESSAGE = b"Premere un tasto per chiudere la finestra.\r\n"
RESULT = b"Penna                15.99"  # the console drops the trailing blanks

# How the program is started: alone, as from a double-click; by cmd /c, as from a Command
# Prompt; or by a batch file that starts it with start /b and ends during the dialogue, so that
# the program shares the console when it starts and is alone on it when it ends. The batch
# file waits with ping, which takes a second from one echo to the next.
# Or by console-hidden-output.exe, which leaves the console to it with its standard output on
# a screen buffer never shown, so that only what it writes on standard error is seen.
LAUNCHERS = {
    None: lambda program, hidden_output=None: [program],
    "cmd": lambda program, hidden_output=None: ["cmd", "/c", program],
    "batch-ending-first": lambda program, hidden_output=None: [
        "cmd", "/c", f"start /b {program} & ping -n 4 127.0.0.1 > nul"],
    "hidden-output": lambda program, hidden_output: [hidden_output, program],
}

# name: (the streams on the terminal, how the program is started (LAUNCHERS), what is typed or
# piped, what the program writes on standard error, the status, whether it waits for a key)
CASES = {
    "own-console": ("stdin stdout stderr", None, b"Penna 19.99", b"", 33, True),
    "own-console-message": ("stdin stdout stderr", None, b"Penna x",
                            b"sconto: prezzo non valido\r\n", 1, True),
    # Keys typed on after the dialogue's line, before the message, do not close the window.
    "own-console-typed-ahead": ("stdin stdout stderr", None, b"Penna 19.99\rxyz", b"", 33,
                                True),
    "shared-console": ("stdin stdout stderr", "cmd", b"Penna 19.99", b"", 33, False),
    # What decides is the console as the program found it: the status is cmd's, ended before.
    "shared-console-left-alone": ("stdin stdout stderr", "batch-ending-first", b"Penna 19.99",
                                  b"", 0, False),
    "input-redirected": ("stdout stderr", None, b"Penna 19.99", b"", 33, False),
    "output-redirected": ("stdin stderr", None, b"Penna 19.99", b"", 33, False),
    "both-redirected": ("stderr", None, b"Penna 19.99", b"", 33, False),
    # Its message would go where no one in the window sees it.
    "error-redirected": ("stdin stdout", None, b"Penna 19.99", b"", 33, False),
    # Standard error is what is seen: the message goes there.
    "output-hidden": ("stdin stdout stderr", "hidden-output", b"Penna 19.99", b"", 33, True),
}


def text_of(screen):
    """What a terminal shows of Wine's console output: a move of the cursor to the right over
    what was just erased is blank space, and the other control sequences show nothing."""
    screen = re.sub(rb"\x1b\[(\d*)C", lambda move: b" " * int(move[1] or 1), screen)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen)


class Collector(threading.Thread):
    """Reads a descriptor to its end in the background."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.data = b""

    def run(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the terminal's other end is gone
                return
            if not chunk:
                return
            self.data += chunk

    def wait_for(self, wanted, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while wanted not in text_of(self.data):
            if time.monotonic() > deadline or not self.is_alive():
                return False
            time.sleep(0.05)
        return True


def time_up(*_):
    raise TimeoutError("the case ran out of time")


def run(name, command, hidden_output, seconds=TIMEOUT):
    on_terminal, launcher, typed, err_wanted, status_wanted, waits = CASES[name]
    if launcher == "hidden-output" and not hidden_output:
        print("skipped: console-hidden-output.exe is needed (--hidden-output)")
        return 77
    signal.signal(signal.SIGALRM, time_up)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    if launcher:
        paths = [command[-1]] + ([hidden_output] if hidden_output else [])
        windows_paths = subprocess.run(command[:-1] + ["winepath", "-w"] + paths,
                                       capture_output=True, check=True, timeout=TIMEOUT)
        command = command[:-1] + LAUNCHERS[launcher](*windows_paths.stdout.decode().splitlines())
    try:
        master, terminal = pty.openpty()
    except OSError as error:
        print(f"skipped: no pseudo-terminal can be opened: {error}")
        return 77
    # Raw from the start, as Wine's console sets it once it reads: a line typed before then
    # would otherwise reach it with its Enter turned into a line feed, which is no Enter.
    tty.setraw(terminal)
    streams = {}
    readers = {}
    for stream in ("stdin", "stdout", "stderr"):
        if stream in on_terminal.split():
            streams[stream] = terminal
        else:
            streams[stream] = subprocess.PIPE
    process = subprocess.Popen(command, start_new_session=True, **streams)
    os.close(terminal)
    faults = []
    ended = False
    try:
        screen = Collector(master)
        screen.start()
        for stream in ("stdout", "stderr"):
            if streams[stream] is subprocess.PIPE:
                readers[stream] = Collector(getattr(process, stream).fileno())
                readers[stream].start()
        if streams["stdin"] is subprocess.PIPE:
            process.stdin.write(typed + b"\n")
            process.stdin.close()
        else:
            out = readers.get("stdout", screen)
            if launcher == "hidden-output":
                time.sleep(1)  # the prompt is never shown: the line is typed ahead
            elif not out.wait_for(b"Descrizione e prezzo:"):
                raise TimeoutError(f"no prompt: {out.data!r}")
            if launcher == "batch-ending-first":
                if process.poll() is not None:
                    print("skipped: cmd ended before the program started, which then was alone")
                    return 77
                process.wait(TIMEOUT)
            os.write(master, typed + b"\r")
        err = readers["stderr"] if "stderr" in readers else screen
        if waits:
            if not err.wait_for(MESSAGE):
                raise TimeoutError(f"no {MESSAGE!r} on standard error: {err.data!r}; "
                                   f"the console showed {screen.data!r}")
            time.sleep(1)
            if process.poll() is not None:
                faults.append(f"ended with status {process.returncode} without a key")
            before_key = len(screen.data)
            os.write(master, b"x")
        try:
            status = process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise TimeoutError("still waiting: for a key, or for its input") from None
        if launcher == "batch-ending-first":
            # The program is no child of this script, and cmd has ended: the program has
            # ended once the console is gone, and the screen's reader with it, unless it shows
            # the message first, which is a fault found below.
            screen.wait_for(MESSAGE)
        if waits:
            # The console is gone once the program has ended: the screen is all there.
            screen.join(TIMEOUT)
            if text_of(screen.data[before_key:]):
                faults.append(f"the key is echoed: {screen.data[before_key:]!r}")
        for reader in readers.values():
            reader.join(TIMEOUT)
        err_got = readers["stderr"].data if "stderr" in readers else None
        if status != status_wanted:
            faults.append(f"status: got {status}, want {status_wanted}")
        want = err_wanted + (MESSAGE if waits else b"")
        if err_got is not None and err_got != want:
            faults.append(f"stderr: got {err_got!r}\n        want {want!r}")
        shown = text_of(screen.data)
        if "stdout" in readers:
            shown += readers["stdout"].data
        if err_got is None and err_wanted.strip() not in shown:
            faults.append(f"the console lacks {err_wanted.strip()!r}: {screen.data!r}")
        if not waits and MESSAGE.strip() in shown:
            faults.append(f"the message is shown: console {screen.data!r}, stdout {shown!r}")
        if not err_wanted and launcher != "hidden-output" and RESULT not in shown:
            faults.append(f"no result line: console {screen.data!r}, stdout {shown!r}")
        ended = True
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        if process.poll() is None:
            process.kill()
            process.wait()
        if faults or not ended:
            # What cmd left running, and the console Wine made, stay in the process's group;
            # a case that passed left nothing running, and nothing of the prefix is killed.
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
        os.close(master)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def main(argv):
    args, seconds, hidden_output = argv[1:], TIMEOUT, None
    if args[:1] == ["--timeout"]:
        limit = re.fullmatch(r"[0-9]+(\.[0-9]*)?", args[1] if len(args) > 1 else "")
        seconds, args = float(limit[0]) if limit else 0, args[2:]
    if args[:1] == ["--hidden-output"] and len(args) > 1:
        hidden_output, args = args[1], args[2:]
    if args == ["--list"]:
        print("\n".join(CASES))
        return 0
    if len(args) < 2 or args[0] not in CASES or not seconds:
        print(__doc__, file=sys.stderr)
        return 2
    # Stopped from outside, as by timeout(1), it kills what the case started on its way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))
    return run(args[0], args[1:], hidden_output, seconds)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
