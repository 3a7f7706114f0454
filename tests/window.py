#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Starts sconto.exe as a double-click does, in a console window of its own, and checks that
the window stays with the result until a key is pressed.

usage: window.py --windows [--timeout SECONDS] --prefix DIR --console-screen EXE --list
       window.py --windows [--timeout SECONDS] --prefix DIR --console-screen EXE
                 console-window WINE SCONTO_EXE

WINE is wine itself, with no prefix of the suite's: a window needs a display, which the suite's
shared server has not, so the case has a Wine prefix of its own, DIR, which it makes (wineboot)
on an Xvfb display of its own and whose server it ends as it ends. wineconsole opens the window
there, xdotool types into it, and EXE, console-screen.exe, reads what the window shows; driver.py
says how the case runs, times out and is skipped, as it is without Xvfb or xdotool.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import MESSAGE, PROMPT, Skip, main  # noqa: E402

PROMPT, MESSAGE = PROMPT.decode().strip(), MESSAGE.decode()
TYPED = "Penna 19.99"
RESULT = "Penna                15.99"


def until(what, check, case):
    """check() again and again until it gives something true, which is returned."""
    case.waiting = what
    while not (found := check()):
        if not case.left():
            raise TimeoutError(f"no {what} within the case's time")
        time.sleep(0.2)
    case.waiting = None
    return found


def run_to_end(case, command, env, check=True):
    """command's standard output once it has ended, run as the case's; "" where it fails,
    unless check."""
    process = case.start(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=case.left())
    if process.returncode and check:
        raise RuntimeError(f"{' '.join(command)} ended with {process.returncode}: {err!r}")
    return out.decode(errors="replace") if process.returncode == 0 else ""


def start_display(case):
    """An Xvfb server, the case's, on a display number it picks itself; it and that number."""
    reader, writer = os.pipe()
    server = case.start(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp",
                         "-screen", "0", "1024x768x24"], pass_fds=(writer,),
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
    os.close(writer)
    os.set_blocking(reader, False)
    number = b""

    def display_number():
        nonlocal number
        try:
            number += os.read(reader, 16)
        except BlockingIOError:
            pass
        if server.poll() is not None:
            raise RuntimeError(f"Xvfb ended with status {server.returncode}")
        return number.endswith(b"\n") and number.strip().decode()

    try:
        return server, until("display from Xvfb", display_number, case)
    finally:
        os.close(reader)


def run(name, command, case):
    for tool, package in (("Xvfb", "xvfb"), ("xdotool", "xdotool")):
        if not shutil.which(tool):
            raise Skip(f"{tool} is needed (Debian's {package})")
    prefix, screen_reader = case.options.get("--prefix"), case.options.get("--console-screen")
    if not prefix or not screen_reader or len(command) < 2:
        raise RuntimeError("--prefix, --console-screen, wine and sconto.exe are all needed")
    *wine, sconto = command
    # A tenth of the case's time is kept for its end, which stops the prefix's server (Wine
    # starts it in a session of its own, which no kill of the case's reaches), then Xvfb.
    case.keep(case.seconds / 10)
    os.makedirs(prefix, exist_ok=True)
    server, display = start_display(case)
    # No installer of Wine's .NET or HTML engine asks anything in a window.
    env = dict(os.environ, DISPLAY=":" + display, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        return check(case, wine, sconto, screen_reader, env)
    finally:
        case.keep(0)
        run_to_end(case, ["wineserver", "-k"], env, check=False)
        server.terminate()  # so that it removes its display's lock and socket
        server.wait(case.left())


def check(case, wine, sconto, screen_reader, env):
    """The faults of the window, each printed: 1 where there are any."""
    case.waiting = "wineboot to make the prefix"
    run_to_end(case, wine + ["wineboot", "-i"], env)
    window = case.start(wine + ["wineconsole", sconto], env=env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows():
        return run_to_end(case, ["xdotool", "search", "--name", r"sconto\.exe$"], env,
                          check=False).split()

    def rows():
        """What the window shows, as console-screen.exe reads it."""
        return [row.rstrip() for row in
                run_to_end(case, wine + [screen_reader], env, check=False).splitlines()]

    def xdotool(*arguments):
        run_to_end(case, ["xdotool", *arguments], env)

    found = until("console window for sconto.exe", windows, case)[0]
    until("prompt in the window", lambda: PROMPT in "".join(rows()), case)
    # With no window manager, the window has the keyboard once it has the focus.
    xdotool("mousemove", "--window", found, "20", "20")
    xdotool("windowfocus", found)
    xdotool("type", "--delay", "30", TYPED)
    xdotool("key", "Return")

    def rows_ending_in_message():
        if window.poll() is not None:
            raise RuntimeError(f"sconto.exe ended without a key, status {window.returncode}, "
                               "and its window with it")
        shown = rows()
        return MESSAGE in shown and shown

    shown = until("message after the result", rows_ending_in_message, case)
    print("the window shows:", *shown, sep="\n    ")
    faults = []
    if shown[:3] != [f"{PROMPT} {TYPED}", RESULT, MESSAGE]:
        faults.append("want the prompt and what was typed, the result and the message")
    # What a program that does not wait would have done by now: ended, and closed its window.
    time.sleep(2)
    if window.poll() is not None:
        faults.append(f"sconto.exe ended without a key, status {window.returncode}")
    if found not in windows():
        faults.append("the window closed without a key")
    xdotool("key", "x")
    case.waiting = "sconto.exe to end after a key"
    status = window.wait(case.left())
    if status != 33:
        faults.append(f"status: got {status}, want 33")
    until("window to close", lambda: found not in windows(), case)
    for fault in faults:
        print(fault)
    if not faults:
        print("the window stayed with the result until a key, then closed; status 33")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, ["console-window"], run,
                  options=("--prefix", "--console-screen")))
