# SPDX-License-Identifier: MIT
"""What the test drivers share: their command line, each case's time limit, and the end of all
that a case started.

usage: DRIVER [--windows] [--timeout SECONDS] [OPTION...] --list
       DRIVER [--windows] [--timeout SECONDS] [OPTION...] CASE[,CASE...] COMMAND...

--list names the driver's cases, one a line. Otherwise each CASE runs COMMAND (the program,
behind any emulator), in the order named and in one process, until one fails: then the driver
prints "failed: CASE" and exits 1. It exits 0 when every case passed or was skipped (with more
than one, it then prints how many passed, and which were skipped), 77 when the one case named
was skipped, and 2 when it cannot read its command line. --windows: the program is sconto.exe.

A case that takes longer than SECONDS (60 unless given) fails, and so does a case whose code
meets an error (a program still waiting, say), with a message rather than a traceback. Each
process a case starts has a process group of its own, which under Wine holds what Wine starts
for the program too; when a case fails, runs out of time or the driver is stopped (SIGTERM,
SIGINT), every one of its groups is killed. A case that needs what the machine lacks raises
Skip: it is skipped (status 77, which ctest counts as skipped), not passed, and says why.

A case that Wine itself could not run says so (Case.wine_refused) and runs once more: HACKING.md,
"Windows", says when.
"""
import os
import re
import signal
import subprocess
import sys
import time

TIMEOUT = 60


class Skip(Exception):
    """The case needs what the machine lacks; its reason is said on the output."""


class Case:
    """One run of a case: its time limit, what it has started, and whether Wine refused it."""

    def __init__(self, seconds, windows, options):
        self.seconds, self.windows, self.options = seconds, windows, options
        self.deadline = time.monotonic() + seconds
        self.groups, self.timed_out, self.wine_refused = [], False, False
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
        return max(0.0, self.deadline - time.monotonic())

    def kill(self):
        for group in self.groups:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:  # all of it ended already
                pass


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
    skipped = []
    for name in names:
        running[:] = [Case(seconds, windows, given)]
        status = one(name, command, run, running[0])
        if status == 1 and running[0].wine_refused:
            print("Wine could not run the program: the case once more", flush=True)
            running[:] = [Case(seconds, windows, given)]
            status = one(name, command, run, running[0])
        if len(names) == 1:
            return status
        if status not in (0, 77):
            print(f"failed: {name}", flush=True)
            return 1
        skipped += [name] * (status == 77)
    print(f"{len(names) - len(skipped)} passed, {len(skipped)} skipped"
          + "".join(f"\nskipped: {name}" for name in skipped))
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
