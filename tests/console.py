#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs sconto.exe under Wine on a console and checks when it waits for a key at the end.

usage: console.py --windows [--timeout SECONDS] [--hidden-output EXE] --list
       console.py --windows [--timeout SECONDS] [--hidden-output EXE] CASE[,CASE...] COMMAND...

COMMAND is wine, behind its environment, and sconto.exe; driver.py says how the cases run, time
out and are skipped. Wine makes a console of a terminal: started on a pseudo-terminal,
sconto.exe is alone on its console, as when it is double-clicked, and started through cmd /c it
shares it, as from a Command Prompt. Each case puts the terminal on some of the standard streams
and pipes (or the null device) on the others, types or pipes one dialogue, and checks whether
the program waits for a key after its last line, that the key is not echoed, and its status.
EXE is console-hidden-output.exe, built beside sconto.exe, without which the case that needs it
is skipped.
"""
import os
import pty
import re
import subprocess
import sys
import threading
import time
import tty

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import Skip, main  # noqa: E402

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


def console(*, terminal, typed, status, waits, launcher=None, err=b"", null=""):
    """A case: the streams on the terminal, how the program is started (LAUNCHERS), what is
    typed or piped, what the program writes on standard error, its status, whether it waits
    for a key; and the streams on the null device (the others are pipes)."""
    return dict(terminal=terminal.split(), typed=typed, status=status, waits=waits,
                launcher=launcher, err=err, null=null.split())


CASES = {
    "console-own-console": console(terminal="stdin stdout stderr", typed=b"Penna 19.99",
                                   status=33, waits=True),
    "console-own-console-message": console(terminal="stdin stdout stderr", typed=b"Penna x",
                                           err=b"sconto: prezzo non valido\r\n", status=1,
                                           waits=True),
    # Keys typed on after the dialogue's line, before the message, do not close the window.
    "console-own-console-typed-ahead": console(terminal="stdin stdout stderr",
                                               typed=b"Penna 19.99\rxyz", status=33, waits=True),
    "console-shared-console": console(terminal="stdin stdout stderr", launcher="cmd",
                                      typed=b"Penna 19.99", status=33, waits=False),
    # What decides is the console as the program found it: the status is cmd's, ended before.
    "console-shared-console-left-alone": console(terminal="stdin stdout stderr",
                                                 launcher="batch-ending-first",
                                                 typed=b"Penna 19.99", status=0, waits=False),
    "console-input-redirected": console(terminal="stdout stderr", typed=b"Penna 19.99",
                                        status=33, waits=False),
    # The null device is a character device, as a console is, yet no console.
    "console-input-from-the-null-device": console(terminal="stdout stderr", null="stdin",
                                                  typed=b"", err=b"sconto: descrizione "
                                                  b"mancante\r\n", status=1, waits=False),
    "console-output-redirected": console(terminal="stdin stderr", typed=b"Penna 19.99",
                                         status=33, waits=False),
    "console-both-redirected": console(terminal="stderr", typed=b"Penna 19.99", status=33,
                                       waits=False),
    # Its message would go where no one in the window sees it.
    "console-error-redirected": console(terminal="stdin stdout", typed=b"Penna 19.99",
                                        status=33, waits=False),
    # Standard error is what is seen: the message goes there.
    "console-output-hidden": console(terminal="stdin stdout stderr", launcher="hidden-output",
                                     typed=b"Penna 19.99", status=33, waits=True),
}


def text_of(screen):
    """What a terminal shows of Wine's console output: a move of the cursor to the right over
    what was just erased is blank space, and the other control sequences show nothing."""
    screen = re.sub(rb"\x1b\[(\d*)C", lambda move: b" " * int(move[1] or 1), screen)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen)


class Collector(threading.Thread):
    """Reads a descriptor to its end in the background, or to its first mebibyte, far more than
    a dialogue writes: past it a program that writes without end is left to wait, and its case
    runs out of time, rather than fill memory."""

    def __init__(self, fd, case):
        super().__init__(daemon=True)
        self.fd, self.case, self.data = fd, case, b""

    def run(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the terminal's other end is gone
                return
            if not chunk or len(self.data) > 2**20:
                return
            self.data += chunk

    def wait_for(self, wanted, within=None):
        """Whether what was read shows wanted before the case's time is up, or within the
        seconds given."""
        self.case.waiting = f"{wanted!r}"
        deadline = time.monotonic() + (within if within is not None else self.case.left())
        while wanted not in text_of(self.data):
            if not self.case.left() or not self.is_alive() or time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True


def run(name, command, case):
    want = CASES[name]
    launcher, hidden_output = want["launcher"], case.options.get("--hidden-output")
    if launcher == "hidden-output" and not hidden_output:
        raise Skip("console-hidden-output.exe is needed (--hidden-output)")
    if launcher:
        paths = [command[-1]] + ([hidden_output] if hidden_output else [])
        # A winepath that fails is Wine's own failure (HACKING.md, "Windows").
        case.wine_refused = True
        windows_paths = subprocess.run(command[:-1] + ["winepath", "-w"] + paths,
                                       capture_output=True, check=True, timeout=case.left())
        case.wine_refused = False
        command = command[:-1] + LAUNCHERS[launcher](*windows_paths.stdout.decode().splitlines())
    try:
        master, terminal = pty.openpty()
    except OSError as error:
        raise Skip(f"no pseudo-terminal can be opened: {error}") from None
    # Raw from the start, as Wine's console sets it once it reads: a line typed before then
    # would otherwise reach it with its Enter turned into a line feed, which is no Enter.
    tty.setraw(terminal)
    null = open(os.devnull, "r+b")
    streams = {stream: terminal if stream in want["terminal"] else null
               if stream in want["null"] else subprocess.PIPE
               for stream in ("stdin", "stdout", "stderr")}
    try:
        process = case.start(command, new_session=True, **streams)
    finally:
        os.close(terminal)
        null.close()
    try:
        return check(want, case, process, master, streams)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


def check(want, case, process, master, streams):
    """The faults of the dialogue on the console, each printed: 1 where there are any."""
    screen, readers, faults = Collector(master, case), {}, []
    screen.start()
    for stream in ("stdout", "stderr"):
        if streams[stream] is subprocess.PIPE:
            readers[stream] = Collector(getattr(process, stream).fileno(), case)
            readers[stream].start()
    if streams["stdin"] is subprocess.PIPE:
        process.stdin.write(want["typed"] + b"\n")
        process.stdin.close()
    elif "stdin" in want["terminal"]:
        out = readers.get("stdout", screen)
        if want["launcher"] == "hidden-output":
            time.sleep(1)  # the prompt is never shown: the line is typed ahead
        elif not out.wait_for(b"Descrizione e prezzo:"):
            ended = process.poll()
            raise TimeoutError(f"no prompt: {out.data!r}, and the program "
                               + ("still runs" if ended is None else f"ended with {ended}"))
        if want["launcher"] == "batch-ending-first":
            if process.poll() is not None:
                raise Skip("cmd ended before the program started, which then was alone")
            process.wait(case.left())
        os.write(master, want["typed"] + b"\r")
    err = readers["stderr"] if "stderr" in readers else screen
    if want["waits"]:
        # The message comes as the program ends, just after its last line: once that line
        # shows, a quarter of the case's time is far more than it takes, and a program that
        # waits without the message fails no later. (Of the one whose output is hidden, the
        # console shows only the line typed, as the program reads it.)
        last = want["err"].strip() or (want["typed"] if want["launcher"] == "hidden-output"
                                       else RESULT)
        within = case.seconds / 4 if screen.wait_for(last) else None
        if not err.wait_for(MESSAGE, within=within):
            raise TimeoutError(f"no {MESSAGE!r} on standard error: {err.data!r}; "
                               f"the console showed {screen.data!r}")
        time.sleep(1)
        if process.poll() is not None:
            faults.append(f"ended with status {process.returncode} without a key")
        before_key, pressed = len(screen.data), 0.0
    # A program that shows the message where it must not fails as soon as it does. The key is
    # pressed again each second: one that comes before the program has discarded the keys
    # typed ahead, as it may on a loaded machine, is discarded with them.
    case.waiting = "the program to end" + " after a key" * want["waits"]
    while process.poll() is None and not (not want["waits"] and MESSAGE in text_of(err.data)):
        if not case.left():
            raise TimeoutError("the program is still waiting: for a key, or for its input")
        if want["waits"] and time.monotonic() - pressed > 1:
            os.write(master, b"x")
            pressed = time.monotonic()
        time.sleep(0.05)
    if process.poll() is None:
        print(f"the message is shown, and the program waits for a key: {err.data!r}")
        return 1
    status = process.returncode
    if want["launcher"] == "batch-ending-first":
        # The program is no child of this script, and cmd has ended: the program has ended
        # once the console is gone, and the screen's reader with it, unless it shows the
        # message first, which is a fault found below.
        screen.wait_for(MESSAGE)
    if want["waits"]:
        # The console is gone once the program has ended: the screen is all there.
        screen.join(case.left())
        if text_of(screen.data[before_key:]):
            faults.append(f"the key is echoed: {screen.data[before_key:]!r}")
    for reader in readers.values():
        reader.join(case.left())
    err_got = readers["stderr"].data if "stderr" in readers else None
    if status != want["status"]:
        faults.append(f"status: got {status}, want {want['status']}")
    wanted = want["err"] + (MESSAGE if want["waits"] else b"")
    if err_got is not None and err_got != wanted:
        faults.append(f"stderr: got {err_got!r}\n        want {wanted!r}")
    shown = text_of(screen.data)
    if "stdout" in readers:
        shown += readers["stdout"].data
    if err_got is None and want["err"].strip() not in shown:
        faults.append(f"the console lacks {want['err'].strip()!r}: {screen.data!r}")
    if not want["waits"] and MESSAGE.strip() in shown:
        faults.append(f"the message is shown: console {screen.data!r}, stdout {shown!r}")
    if not want["err"] and want["launcher"] != "hidden-output" and RESULT not in shown:
        faults.append(f"no result line: console {screen.data!r}, stdout {shown!r}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, CASES, run, options=("--hidden-output",)))
