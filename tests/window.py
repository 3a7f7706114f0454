#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Starts sconto.exe as a double-click does, in a console window of its own, and checks that
the window stays with the result until a key is pressed.

usage: window.py SCONTO_EXE CONSOLE_SCREEN_EXE

Wine's wineconsole opens the window on an Xvfb display of this script's own and xdotool types
into it; console-screen.exe reads what the window shows. The Wine prefix is WINEPREFIX's. Every
wait is bounded, and Xvfb and the prefix's Wine processes are ended whatever happens.
"""
import os
import signal
import subprocess
import sys
import time

TIMEOUT = 60
PROMPT = "Descrizione e prezzo:"
RESULT = "Penna                15.99"
MESSAGE = "Premere un tasto per chiudere la finestra."


def until(what, check, timeout=TIMEOUT):
    """check() again and again until it gives something true, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        found = check()
        if found:
            return found
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what}: not within {timeout} s")
        time.sleep(0.2)


def quiet(command, timeout=TIMEOUT):
    """command's standard output, or "" where it fails."""
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return ""
    return done.stdout.decode(errors="replace") if done.returncode == 0 else ""


def start_display():
    """An Xvfb server on a display number it picks itself; returns it and its number."""
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"],
                              pass_fds=(writer,), stdout=subprocess.DEVNULL,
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
        return server, until("Xvfb's display", display_number)
    except BaseException:
        server.kill()
        raise
    finally:
        os.close(reader)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    sconto, screen_reader = argv[1:]
    # Stopped from outside, as by timeout, it still ends Xvfb and Wine on its way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))
    server, display = start_display()
    # No installer of Wine's .NET or HTML engine asks anything in a window.
    os.environ.update(DISPLAY=":" + display, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    console = None
    try:
        subprocess.run(["wineboot", "-i"], check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        console = subprocess.Popen(["wineconsole", sconto], stdin=subprocess.DEVNULL)

        def window():
            return quiet(["xdotool", "search", "--name", r"sconto\.exe$"], 10).split()

        def shown():
            return [row.rstrip() for row in quiet(["wine", screen_reader], 30).splitlines()]

        found = until("a console window for sconto.exe", window)[0]
        until("the prompt in the window", lambda: PROMPT in "".join(shown()))
        # With no window manager, the window has the keyboard once it has the focus.
        subprocess.run(["xdotool", "mousemove", "--window", found, "20", "20"],
                       check=True, timeout=TIMEOUT)
        subprocess.run(["xdotool", "windowfocus", found], check=True, timeout=TIMEOUT)
        subprocess.run(["xdotool", "type", "--delay", "30", "Penna 19.99"], check=True,
                       timeout=TIMEOUT)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=TIMEOUT)
        def rows_ending_in_message():
            if console.poll() is not None:
                raise RuntimeError(f"sconto.exe ended without a key, status {console.returncode},"
                                   " and its window with it")
            rows = shown()
            return MESSAGE in rows and rows

        rows = until("the message after the result", rows_ending_in_message)
        print("the window shows:", *rows, sep="\n    ")
        faults = []
        if rows[:3] != [PROMPT + " Penna 19.99", RESULT, MESSAGE]:
            faults.append("want the prompt and what was typed, the result and the message")
        time.sleep(2)
        if console.poll() is not None:
            faults.append(f"sconto.exe ended without a key, status {console.returncode}")
        if found not in window():
            faults.append("the window closed without a key")
        subprocess.run(["xdotool", "key", "x"], check=True, timeout=TIMEOUT)
        try:
            status = console.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            faults.append("sconto.exe still runs after a key")
            status = None
        if status is not None and status != 33:
            faults.append(f"status: got {status}, want 33")
        try:
            until("the window to close", lambda: found not in window(), 20)
        except TimeoutError as error:
            faults.append(str(error))
        for fault in faults:
            print(fault)
        if not faults:
            print("the window stayed with the result until a key, then closed; status 33")
        return 1 if faults else 0
    finally:
        if console and console.poll() is None:
            console.kill()
            console.wait()
        # Ends this prefix's Wine processes, then its server.
        subprocess.run(["wineserver", "-k"], timeout=TIMEOUT, stderr=subprocess.DEVNULL)
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
