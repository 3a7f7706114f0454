#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that CI's runner, .ci/run, fails when a step fails, and says which, whether the step
runs alone, side by side with others or beside them all; that it runs every step once when
none fails; and that it refuses a test preset left to a step that does not run it.

usage: ci.py [--windows] [--timeout SECONDS] --list
       ci.py [--windows] [--timeout SECONDS] CASE[,CASE...] COMMAND...

Each case runs .ci/run, as it is, in a copy of the project's .ci/, tools/presets.py and
CMakePresets.json where every step is a stub that notes that it ran and ends with status 0, or
3 for the step that the case makes fail; .ci/preset answers --list and --needs as it is, each
step --presets as it does, and .ci/need installs nothing. COMMAND, the program, is not run;
driver.py says how the cases run and time out.
"""
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import Reader, main  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STUB = """#!/bin/sh
# A step of CI, stubbed: says which presets it runs as the step does (.ci/preset lists them as
# it does), notes its run, and ends with status 3 if it is the one to fail.
name=.ci/${0##*/}
case $1 in
  --list|--needs) exec "$0.real" "$@" ;;
  --presets) exec %(top)s/$name --presets ;;
esac
step="$name${1:+ $1}"
echo "$step" >> "$STUB_RAN"
[ "$step" != "$STUB_FAILING" ] || exit 3
"""


def project(folder, presets=None):
    """A copy of the project's CI, every step a stub, in folder; presets, when given, is
    CMakePresets.json as it is made to read."""
    ci = os.path.join(folder, ".ci")
    shutil.copytree(os.path.join(TOP, ".ci"), ci)
    os.mkdir(os.path.join(folder, "tools"))
    shutil.copy(os.path.join(TOP, "tools", "presets.py"), os.path.join(folder, "tools"))
    with open(os.path.join(TOP, "CMakePresets.json"), encoding="utf-8") as source:
        text = source.read()
    with open(os.path.join(folder, "CMakePresets.json"), "w", encoding="utf-8") as copy:
        copy.write(presets(text) if presets else text)
    os.rename(os.path.join(ci, "preset"), os.path.join(ci, "preset.real"))
    for name in [*os.listdir(ci), "preset"]:
        path = os.path.join(ci, name)
        if name in ("run", "side-by-side", "preset.real"):
            continue
        with open(path, "w", encoding="utf-8") as stub:
            stub.write("#!/bin/sh\nexit 0\n" if name == "need" else STUB % dict(top=TOP))
        os.chmod(path, 0o755)


def ci_run(case, folder, *arguments, failing=""):
    """.ci/run's status and all it wrote, and the steps its stubs ran, in order."""
    ran = os.path.join(folder, "ran")
    open(ran, "w").close()
    process = case.start(["bash", os.path.join(folder, ".ci", "run"), *arguments],
                         env=dict(os.environ, STUB_RAN=ran, STUB_FAILING=failing),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = Reader(process.stdout.fileno(), case).to_end().decode(errors="replace")
    status = process.wait(case.left())
    with open(ran, encoding="utf-8") as steps:
        return status, out, steps.read().splitlines()


@functools.cache
def steps():
    """The steps of a run, in the order .ci/run --list gives them, and the foreground ones."""
    with tempfile.TemporaryDirectory() as folder:
        project(folder)
        listed = subprocess.run(["bash", os.path.join(folder, ".ci", "run"), "--list"],
                                capture_output=True, text=True, check=True).stdout
    found = re.findall(r"^(\.ci/preset \S+|\.ci/\S+)(.*)$", listed, re.M)
    return [step for step, _ in found], [step for step, rest in found if "side by side" not in
                                          rest and "beside" not in rest]


def passes(case, folder):
    project(folder)
    status, out, ran = ci_run(case, folder)
    print(out)
    every, _ = steps()
    faults = [f"status {status}, not 0"] * bool(status)
    faults += [f"{step} ran {ran.count(step)} times, not once" for step in every
               if ran.count(step) != 1]
    faults += [f"{step} is no step of .ci/run --list, yet ran" for step in set(ran) - set(every)]
    return faults


def fails_in(step):
    def check(case, folder):
        project(folder)
        status, out, ran = ci_run(case, folder, failing=step)
        print(out)
        every, foreground = steps()
        faults = [f"status {status}, not 3, the step's"] * (status != 3)
        if f"== {step} failed with status 3" not in out:
            faults.append(f"it does not say that {step} failed with status 3")
        if step in foreground:
            faults += [f"{later} ran after {step} failed" for later in
                       foreground[foreground.index(step) + 1:] if later in ran]
        return faults
    return check


def refuses_a_preset_left_to_another_step(case, folder):
    # sanitizers left to .ci/tests, which runs native alone.
    project(folder, lambda text: text.replace(
        '{ "name": "sanitizers", "inherits": "suite", "configurePreset": "sanitizers" }',
        '{ "name": "sanitizers", "inherits": "suite", "configurePreset": "sanitizers",'
        ' "vendor": { "sconto": { "ci": ".ci/tests" } } }'))
    faults = []
    for arguments in (["--list"], []):
        status, out, ran = ci_run(case, folder, *arguments)
        print(f".ci/run {' '.join(arguments)}: status {status}\n{out}")
        if status != 2 or ".ci/tests runs the presets 'native'" not in out:
            faults.append(f".ci/run {' '.join(arguments)} does not refuse sanitizers left to "
                          ".ci/tests, which does not run it")
        faults += [f".ci/run {' '.join(arguments)} ran {step}" for step in ran]
    return faults


def cases(options):
    found = {"ci-run-passes": passes,
             "ci-run-refuses-a-preset-left-to-another-step": refuses_a_preset_left_to_another_step}
    for step in steps()[0]:
        found["ci-run-fails-in-" + re.sub(r"[^a-z0-9]+", "-", step[4:])] = fails_in(step)
    return found


def run(name, command, case):
    with tempfile.TemporaryDirectory() as folder:
        faults = cases(case.options)[name](case, folder)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, lambda options: list(cases(options)), run))
