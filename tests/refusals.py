#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the drivers refuse what would let a check drop out unseen: each case runs a
driver with one bad entry added to its table, and passes only when that driver fails (status
1, saying why), neither passing nor skipping, within this case's own limit, having run its case
again exactly as often as the retry under Wine calls for.

usage: refusals.py [--windows] [--timeout SECONDS] --list
       refusals.py [--windows] [--timeout SECONDS] CASE[,CASE...] COMMAND...

COMMAND is the program, behind any emulator; driver.py says how the cases run, time out and are
skipped. The driver runs as its file, with the entry added to its module just before it starts.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import BOUND, RETRY, Reader, Skip, main  # noqa: E402

TESTS = os.path.dirname(os.path.abspath(__file__))
ENDLESS = f"more than {BOUND} bytes on"


def refusal(driver, entry, arguments, said, *, retries=0):
    """A case: the driver, the bad entry, as Python run in the driver's module, the driver's
    arguments after its options (COMMAND for None), what its output must say, and how many
    times it must run its case again for Wine."""
    return dict(driver=driver, entry=entry, arguments=arguments, said=said, retries=retries)


CASES = {
    # A key no check reads, in an expectation and in what sconto.exe must do instead.
    "refusal-unknown-key": refusal(
        "dialogue.py", 'CASES["bad"] = (b"Penna 10\\n", dict(CASES["ordinary"][1], stdot=b""))',
        ["bad", None], "the case has keys that no check reads: stdot"),
    "refusal-unknown-windows-key": refusal(
        "dialogue.py", 'CASES["bad"] = (b"Penna 10\\n", dict(CASES["ordinary"][1], windows=dict('
        'CASES["ordinary"][1], stdot=b"")))', ["bad", None],
        "the case has keys that no check reads: stdot"),
    # A writer without end, on a pipe and on a console.
    "refusal-endless-output-documents": refusal(
        "documents.py", 'cases = lambda options: {"bad": (run_transcript, ["$ yes"], "sh")}',
        ["bad", None], f"{ENDLESS} the output"),
    "refusal-endless-output-console": refusal(
        "console.py", 'CASES["bad"] = CASES["console-input-redirected"]', ["bad", "yes"],
        f"{ENDLESS} the console"),
    # A program that never ends, which the driver must stop itself, before ctest would.
    "refusal-endless-program": refusal(
        "dialogue.py", "", ["ordinary", "sleep", "1000"], "timed out: the case took more than"),
    # Under Wine a case that fails, however, runs again once, and a second failure is the
    # case's: one that runs out of time, and one that fails at once.
    "refusal-endless-program-under-wine": refusal(
        "dialogue.py", "", ["--windows", "ordinary", "sleep", "1000"],
        "timed out: the case took more than", retries=1),
    "refusal-wine-retried-once": refusal(
        "dialogue.py", "", ["--windows", "ordinary", "sh", "-c", "exit 1"], RETRY, retries=1),
}


def run(name, command, case):
    want = CASES[name]
    driver = os.path.join(TESTS, want["driver"])
    arguments = [word for argument in want["arguments"]
                 for word in (command if argument is None else [argument])]
    # The driver's own file, run as a script, with the entry just before its last block.
    starter = (f"import sys\nsys.path.insert(0, {TESTS!r})\nsys.argv[0] = {driver!r}\n"
               f"source = open({driver!r}).read()\n"
               f"at = source.rindex('\\nif __name__ == \"__main__\":')\n"
               f"exec(compile(source[:at] + '\\n' + {want['entry']!r} + '\\n' + source[at:], "
               f"{driver!r}, 'exec'), dict(__name__='__main__', __file__={driver!r}))\n")
    # Each refused entry shows at once, but for the endless program, which waits for the
    # driver's limit, a short one: its runs and this case's hearing them out fit in this
    # case's own time, which ends the case, failed, if the driver does not stop first.
    env = {name: value for name, value in os.environ.items() if name != "SCONTO_FAILED_CASES"}
    process = case.start([sys.executable, "-c", starter, "--timeout", "2", *arguments], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = Reader(process.stdout.fileno(), case).to_end().decode(errors="replace")
    status = process.wait(case.left())
    print(f"{want['driver']} {' '.join(arguments)}, with {want['entry'] or 'nothing'} added:"
          f"\n    status {status}\n    " + "\n    ".join(out.splitlines()))
    if status == 77 and "skipped: no pseudo-terminal" in out:
        raise Skip("the driver's case needs a pseudo-terminal")
    faults = []
    if status != 1:
        faults.append(f"the driver ended with {status}, not 1: the refusal does not fail")
    if want["said"] not in out:
        faults.append(f"the driver did not say {want['said']!r}")
    if out.count(RETRY) != want["retries"]:
        faults.append(f"the driver ran the case again {out.count(RETRY)} times, "
                      f"not {want['retries']}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, CASES, run))
