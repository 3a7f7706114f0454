#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs sconto.exe under Wine on a console and checks when it waits for a key at the end.

usage: console.py --windows [--timeout SECONDS] [--hidden-output EXE] [--code-pages EXE] --list
       console.py --windows [--timeout SECONDS] [--hidden-output EXE] [--code-pages EXE]
                  CASE[,CASE...] COMMAND...

COMMAND is wine, behind its environment, and sconto.exe; driver.py says how the cases run, time
out and are skipped. Wine makes a console of a terminal: started on a pseudo-terminal,
sconto.exe is alone on its console, as when it is double-clicked, and started through cmd /c it
shares it, as from a Command Prompt. Each case puts the terminal on some of the standard streams
and pipes (or the null device) on the others, types or pipes one dialogue, and checks whether
the program waits for a key after its last line, that the key is not echoed, and its status,
once all it wrote is read: the console's to its end, when every process on it has ended.
The EXEs are console-hidden-output.exe and console-code-pages.exe, built beside sconto.exe,
without which the cases that need them are skipped.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import MESSAGE, PROMPT, Reader, Skip, main, pseudo_terminal  # noqa: E402

MESSAGE_LINE = MESSAGE + b"\r\n"
RESULT = b"Penna                15.99"  # the console drops the trailing blanks

# How the program is started: alone, as from a double-click; by cmd /c, as from a Command
# Prompt; or by a batch file that starts it with start /b and ends during the dialogue, so that
# the program shares the console when it starts and is alone on it when it ends: the batch
# file waits for a file, which the case makes once the prompt is shown.
# Or by console-hidden-output.exe, which leaves the console to it with its standard output, or
# its standard error, on a screen buffer never shown, so that only the other is seen; or by
# console-code-pages.exe, which shares the console with it and fails when the program leaves
# the console's code pages changed. Each helper is the option that names it, and is told the
# status that the case expects, which it says when the program ends with another: on the
# console, or, for console-hidden-output.exe, which has left it by then, on its own standard
# error, a pipe (the program's streams are the console's, which it gives it itself).
LAUNCHERS = {
    None: lambda program, helper, status: [program],
    "cmd": lambda program, helper, status: ["cmd", "/c", program],
    "batch-ending-first": lambda program, batch, status: ["cmd", "/c", batch],
    "hidden-output": lambda program, helper, status: [helper, "stdout", program, str(status)],
    "hidden-error": lambda program, helper, status: [helper, "stderr", program, str(status)],
    "code-pages": lambda program, helper, status: [helper, program, str(status)],
}
BATCH_ENDING_FIRST = ["start /b {program}", ":wait", 'if exist "{go}" exit /b 0',
                      "ping -n 2 127.0.0.1 > nul", "goto wait"]
HELPERS = {"hidden-output": "--hidden-output", "hidden-error": "--hidden-output",
           "code-pages": "--code-pages"}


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
    "console-output-hidden": console(terminal="stdin stdout", launcher="hidden-output",
                                     typed=b"Penna 19.99", status=33, waits=True),
    # Its message is not seen there, and the result line alone is; it still waits.
    "console-error-hidden": console(terminal="stdin stdout", launcher="hidden-error",
                                    typed=b"Penna 19.99", status=33, waits=True),
    # The code pages that a Command Prompt's later programs write in stay as they were.
    "console-code-pages-left-alone": console(terminal="stdin stdout stderr",
                                             launcher="code-pages", typed=b"Penna 19.99",
                                             status=33, waits=False),
}


def text_of(screen):
    """What a terminal shows of Wine's console output: a move of the cursor to the right over
    what was just erased is blank space, and the other control sequences show nothing."""
    screen = re.sub(rb"\x1b\[(\d*)C", lambda move: b" " * int(move[1] or 1), screen)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen)


class Screen(Reader):
    """What a descriptor shows, read in the background (driver.py's Reader)."""

    def wait_for(self, wanted):
        """Whether what was read shows wanted before its end, or the case's time's."""
        self.case.waiting = f"{wanted!r}"
        while wanted not in text_of(self.data):
            if not self.case.left() or not self.is_alive():
                self.check()
                return wanted in text_of(self.data)
            time.sleep(0.05)
        self.case.waiting = None
        return True


def run(name, command, case):
    want = CASES[name]
    launcher = want["launcher"]
    helper = case.options.get(HELPERS.get(launcher))
    if launcher in HELPERS and not helper:
        raise Skip(f"the case needs the helper that {HELPERS[launcher]} names")
    with tempfile.TemporaryDirectory() as folder:
        go = os.path.join(folder, "go")
        if launcher == "batch-ending-first":
            helper = os.path.join(folder, "ending-first.bat")
        if launcher:
            *wine, program = command
            program, *helper = case.windows_paths(wine, program,
                                                  *([helper, go] if helper else []))
            if launcher == "batch-ending-first":
                with open(os.path.join(folder, "ending-first.bat"), "w", newline="\r\n") as batch:
                    batch.write("".join(f"@{line}\n" for line in BATCH_ENDING_FIRST).format(
                        program=program, go=helper[1]))
            command = wine + LAUNCHERS[launcher](program, helper[0] if helper else None,
                                                 want["status"])
        return on_console(want, case, command, go)


def on_console(want, case, command, go):
    # Raw from the start, as Wine's console sets it once it reads: a line typed before then
    # would otherwise reach it with its Enter turned into a line feed, which is no Enter.
    master, terminal = pseudo_terminal(raw=True)
    null = open(os.devnull, "r+b")
    streams = {stream: terminal if stream in want["terminal"] else null
               if stream in want["null"] else subprocess.PIPE
               for stream in ("stdin", "stdout", "stderr")}
    screen = Screen(master, case, "the console")
    try:
        process = case.start(command, new_session=True, **streams)
    finally:
        os.close(terminal)
        null.close()
    try:
        return check(want, case, process, screen, streams, go)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        if screen.is_alive():  # a case that failed: the console's processes go with it
            case.kill()
            screen.join(1)
        screen.close()


def check(want, case, process, screen, streams, go):
    """The faults of the dialogue on the console, each printed: 1 where there are any."""
    readers, faults, master = {}, [], screen.fd
    for stream in ("stdout", "stderr"):
        if streams[stream] is subprocess.PIPE:
            readers[stream] = Screen(getattr(process, stream).fileno(), case, stream)
    helper = readers.pop("stderr") if want["launcher"] in ("hidden-output", "hidden-error") else None
    if streams["stdin"] is subprocess.PIPE:
        process.stdin.write(want["typed"] + b"\n")
        process.stdin.close()
    elif "stdin" in want["terminal"]:
        out = readers.get("stdout", screen)
        # Where the prompt is never shown, the line is typed ahead: the console keeps it until
        # the program reads.
        if want["launcher"] != "hidden-output" and not out.wait_for(PROMPT.strip()):
            ended = process.poll()
            raise TimeoutError(f"no prompt: {out.data!r}, and the program "
                               + ("still runs" if ended is None else f"ended with {ended}"))
        if want["launcher"] == "batch-ending-first":
            open(go, "w").close()  # the program has started, and cmd may end
            case.waiting = "cmd to end"
            process.wait(case.left())
        os.write(master, want["typed"] + b"\r")
    err = readers["stderr"] if "stderr" in readers else screen
    # Where the message is to be seen: not with standard error hidden.
    message_seen = want["waits"] and want["launcher"] != "hidden-error"
    if want["waits"]:
        # The message comes as the program ends, just after its last line. (Of the one whose
        # output is hidden, the console shows only the line typed, as the program reads it.)
        last = want["err"].strip() or (want["typed"] if want["launcher"] == "hidden-output"
                                       else RESULT)
        if not screen.wait_for(last):
            raise TimeoutError(f"no {last!r} on the console: {screen.data!r}")
        if message_seen and not err.wait_for(MESSAGE_LINE):
            raise TimeoutError(f"no {MESSAGE_LINE!r} on standard error: {err.data!r}; "
                               f"the console showed {screen.data!r}")
        time.sleep(1)  # what a program that does not wait would have done by now: ended
        if process.poll() is not None:
            faults.append(f"ended with status {process.returncode} without a key")
        before_key, pressed = len(screen.data), 0.0
    # A program that shows the message where it must not fails as soon as it does. The key is
    # pressed again each second: one that comes before the program has discarded the keys
    # typed ahead, as it may on a loaded machine, is discarded with them.
    case.waiting = "the program to end" + " after a key" * want["waits"]
    while process.poll() is None and not (not want["waits"] and MESSAGE in text_of(err.data)):
        for reader in (screen, *readers.values()):
            reader.check()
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
    if want["launcher"] == "batch-ending-first" and screen.wait_for(MESSAGE):
        # The program is no child of this script, and cmd has ended: the program has ended
        # once the console is gone, unless it shows the message and waits.
        print(f"the message is shown, and the program waits for a key: {screen.data!r}")
        return 1
    # All that was written, to its end: on the console, once every process that held it has
    # ended, after the program's last line.
    screen.to_end()
    written = {stream: reader.to_end() for stream, reader in readers.items()}
    for reader in readers.values():
        reader.close()
    shown = text_of(screen.data) + written.get("stdout", b"")
    if want["waits"] and text_of(screen.data[before_key:]):
        faults.append(f"the key is echoed: {screen.data[before_key:]!r}")
    if status != want["status"]:
        faults.append(f"status: got {status}, want {want['status']}; the console showed "
                      f"{text_of(screen.data)!r}")
    wanted = want["err"] + (MESSAGE_LINE if want["waits"] else b"")
    if "stderr" in written and written["stderr"] != wanted:
        faults.append(f"stderr: got {written['stderr']!r}\n        want {wanted!r}")
    if "stderr" not in written and want["err"].strip() not in shown:
        faults.append(f"the console lacks {want['err'].strip()!r}: {screen.data!r}")
    if not message_seen and MESSAGE in shown:
        faults.append(f"the message is shown: console {screen.data!r}, shown {shown!r}")
    if not want["err"] and want["launcher"] != "hidden-output" and RESULT not in shown:
        faults.append(f"no result line: console {screen.data!r}, shown {shown!r}")
    if helper and (said := helper.to_end()):
        faults.append(said.decode(errors="replace").strip())
    if helper:
        helper.close()
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, CASES, run, options=("--hidden-output", "--code-pages")))
