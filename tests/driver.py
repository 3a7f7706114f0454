# SPDX-License-Identifier: MIT
"""What the test drivers share: their command line, each case's time limit, the end of all that
a case started, and what more than one of them reads, starts or judges.

usage: DRIVER [--windows] [--timeout SECONDS] [OPTION...] --list
       DRIVER [--windows] [--timeout SECONDS] [OPTION...] CASE[,CASE...] COMMAND...

--list names the driver's cases, one a line. Otherwise each CASE runs COMMAND (the program,
behind any emulator), in the order named and in one process, until one fails: then the driver
prints "failed: CASE" and exits 1. It exits 0 when every case passed, 77 when the one case
named was skipped, and 2 when it cannot read its command line. In a list of more than one (a
batch, which tools/mutate runs) every case must run: one that is skipped fails the list too,
as "failed: CASE (skipped)". --windows: the program is sconto.exe.

Where the environment's SCONTO_FAILED_CASES names a file, the name of each case that failed,
not skipped, is added to it, a line each: tools/mutate reads there which case caught a
variant, whatever ctest kept of the output.

A case that runs out of time fails, and so does a case whose code meets an error (a program
still waiting, say), with a message rather than a traceback. Its time is SECONDS (60 unless
given), and every wait of a case is bounded by the time it has left (Case.left), not by a limit
of its own: a case that takes longer is stopped by the driver, which kills all it started and
says what it waited for. Each process a case starts has a process group of its own, which under
Wine holds what Wine starts for the program too; when a case fails, runs out of time or the
driver is stopped (SIGTERM, SIGINT), every one of its groups is killed. A case that needs what
the machine lacks raises Skip: it is skipped (status 77), not passed, and says why; whether
ctest counts that as a skip or a failure is the build's to say (tests/CMakeLists.txt).

Under Wine, a case that fails runs once more, once, and says so (RETRY, which says why): the
one retry of the suite.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time
import tty

TIMEOUT = 60
PROMPT = b"Descrizione e prezzo: "
# What sconto.exe writes on standard error, with a line break, before it waits for a key.
MESSAGE = b"Premere un tasto per chiudere la finestra."
# Wine fails now and then on its own, more often on a busy machine, and not always in a way
# that a case can tell from the program's failing. In 14 runs of tools/mutate on 15 busy cores,
# 11 cases failed once under Wine and passed when run again: 7 as start.exe and cmd write when
# their CreateProcess fails, the new process gone before it began ("ShellExecuteEx failed",
# "Can't recognize"), 2 ending with status 0, and 2 that never ended; natively, none did. With
# only such failures run again, in 5 runs with eight busy loops beside, two more went unknown,
# and so caught two variants that no input can tell apart.
RETRY = "the case failed under Wine, which fails now and then on its own: once more"
# Far more than a dialogue, or any idiom of the documents, writes: a program that writes on
# past it fails its case there rather than fill memory.
BOUND = 2**20


class Skip(Exception):
    """The case needs what the machine lacks; its reason is said on the output."""


class Case:
    """One run of a case: its time limit, what it has started, and whether Wine refused it."""

    def __init__(self, seconds, windows, options):
        self.seconds, self.windows, self.options = seconds, windows, options
        self.deadline = time.monotonic() + seconds
        self.groups, self.timed_out, self.kept = [], False, 0.0
        self.waiting = None  # what the case waits for, said when its time runs out

    def start(self, command, new_session=False, **popen):
        """Popen in a process group of its own (a session, where the command must not share the
        driver's terminal)."""
        grouping = dict(start_new_session=True) if new_session else dict(process_group=0)
        process = subprocess.Popen(command, **grouping, **popen)
        self.groups.append(process.pid)
        if self.timed_out:  # the time ran out as it started
            self.kill()
        return process

    def left(self):
        return max(0.0, self.deadline - self.kept - time.monotonic())

    def keep(self, seconds):
        """Keeps the case's last seconds for its end: left() counts without them."""
        self.kept = seconds

    def windows_paths(self, wine, *paths):
        """The Windows names of paths, by wine's winepath, which runs as the case's."""
        process = self.start(wine + ["winepath", "-w", *paths], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.waiting = "winepath"
        out, err = process.communicate(timeout=self.left())
        self.waiting = None
        names = out.decode().splitlines()
        if process.returncode or len(names) != len(paths):
            raise RuntimeError(f"winepath ended with {process.returncode}: {err!r}")
        return names

    def kill(self):
        for group in self.groups:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:  # all of it ended already
                pass


def pseudo_terminal(raw=False):
    """A new pseudo-terminal's two ends, the controller's and the terminal's; raw, what is
    typed reaches the reader as typed. A machine without one skips the case."""
    try:
        controller, terminal = os.openpty()
    except OSError as error:
        raise Skip(f"no pseudo-terminal can be opened: {error}") from None
    if raw:
        tty.setraw(terminal)
    return controller, terminal


class Reader(threading.Thread):
    """Reads a descriptor, which shows what (the output, say), in the background to its end (of
    a terminal's controller: EIO, once every process that held the terminal has ended), or to
    BOUND: past it the writer is left to wait, and check and to_end fail the case."""

    def __init__(self, fd, case, what="the output"):
        super().__init__(daemon=True)
        self.fd, self.case, self.what, self.data, self.overflowed = fd, case, what, b"", False
        self.start()

    def run(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the terminal's other end is gone
                return
            if not chunk:
                return
            self.data += chunk
            if len(self.data) > BOUND:
                self.overflowed = True
                return

    def check(self):
        """Fails the case once more than BOUND bytes came."""
        if self.overflowed:
            raise RuntimeError(f"more than {BOUND} bytes on {self.what}, which end "
                               f"{self.data[-200:]!r}")

    def to_end(self):
        """All that was read, once the end is; a case whose time runs out first, or whose
        writer wrote past BOUND, fails."""
        self.case.waiting = f"the end of {self.what}"
        self.join(self.case.left())
        self.check()
        if self.is_alive():
            raise TimeoutError(f"{self.what} is still open: {self.data!r}")
        self.case.waiting = None
        return self.data

    def close(self):
        """Closes the descriptor, once the reading has ended: while it goes on (in a case that
        failed), the descriptor is left open, so that its number is never another's under it."""
        if not self.is_alive():
            os.close(self.fd)


def usage(doc):
    print(doc, file=sys.stderr)
    return 2


def main(argv, doc, cases, run, options=(), flags=()):
    """The driver's command line: cases is the list of the driver's case names, or what makes
    it from the options given; run(name, command, case) runs one and returns 0 (passed) or 1
    (failed), or raises Skip; options are the driver's own options that take a value, and flags
    those that take none (case.options holds those given, a flag as True)."""
    args, windows, seconds, given = argv[1:], False, TIMEOUT, {}
    while args and (args[0] in ("--windows", "--timeout") or args[0] in (*options, *flags)):
        if args[0] in ("--windows", *flags):
            windows = windows or args[0] == "--windows"
            given[args[0]], args = True, args[1:]
            continue
        if len(args) < 2:
            return usage(doc)
        if args[0] == "--timeout":
            if not re.fullmatch(r"[0-9]+(\.[0-9]*)?", args[1]) or not float(args[1]):
                return usage(doc)
            seconds = float(args[1])
        else:
            given[args[0]] = args[1]
        args = args[2:]
    if callable(cases):
        cases = cases(given)
    if args == ["--list"]:
        print("\n".join(cases))
        return 0
    names = args[0].split(",") if args else []
    if len(args) < 2 or any(name not in cases for name in names):
        return usage(doc)
    command, running = args[1:], []

    def stopped(*_):
        for case in running:
            case.kill()
        sys.exit(124)

    def time_up(*_):
        running[-1].timed_out = True
        running[-1].kill()

    # Stopped from outside, as by timeout(1), it kills what the case started on its way out.
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGALRM, time_up)
    for name in names:
        running[:] = [Case(seconds, windows, given)]
        status = one(name, command, run, running[0])
        if status == 1 and windows:  # once: a second failure is the case's
            print(RETRY, flush=True)
            running[:] = [Case(seconds, windows, given)]
            status = one(name, command, run, running[0])
        if status == 1 and os.environ.get("SCONTO_FAILED_CASES"):
            with open(os.environ["SCONTO_FAILED_CASES"], "a", encoding="utf-8") as failed:
                failed.write(name + "\n")
        if len(names) == 1:
            return status
        if status:
            print(f"failed: {name}" + " (skipped)" * (status == 77), flush=True)
            return 1
    print(f"{len(names)} passed")
    return 0


def one(name, command, run, case):
    """Runs one case to its status: 0, 1 or 77."""
    signal.setitimer(signal.ITIMER_REAL, case.seconds)
    try:
        status = run(name, command, case)
    except Skip as why:
        print(f"skipped: {why}")
        status = 77
    except Exception as error:  # noqa: BLE001 - a case's error is its failure, said plainly
        if not case.timed_out:
            print(f"{type(error).__name__}: {error}")
        status = 1
    except BaseException:
        case.kill()
        raise
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    if case.timed_out:
        print(f"timed out: the case took more than {case.seconds:g} s"
              + (f", waiting for {case.waiting}" if case.waiting else "")
              + ", and all it started is killed")
        status = 1
    if status:  # what a case that did not pass left running goes with it
        case.kill()
    sys.stdout.flush()
    return status
