#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that a test run skipped only the cases that tests/skips expects of its preset.

usage: check_skips.py [--skips FILE] [--complete] PRESET RECORD...

RECORD is what ctest wrote of one run: the file of `ctest --output-junit FILE` (a relative
FILE is put in the tree tested), or the tree's Testing/Temporary/LastTest.log. It prints
"PRESET: N passed, N failed, N skipped", each failed case, and each skip with the reason its
case gave. It exits

  0  when every case passed, failed, or was skipped as tests/skips (or FILE) expects of PRESET;
  1  when a case was skipped that the list does not name for PRESET (each is named), or the
     records hold no case at all;
  2  when it cannot read its command line, the list or a record, or when ctest cut short the
     output of a case that passed, in which a skip may hide: ctest keeps 1024 bytes of it
     unless run with --test-output-size-passed N (CI gives 1048576).

A failed case is counted but leaves the status alone: ctest's own status says it.
--complete: the records hold the preset's whole suite, so an entry for PRESET (but *) whose
case is not among them is stale, and fails (1) too.

Each line of tests/skips is "PRESET CASE WHY": PRESET a test preset of CMakePresets.json, or a
shell pattern of their names (* for every one); CASE a ctest case; WHY the reason, for the
reader. Blank lines and those that begin with # are comments.

A ctest case that runs several of a driver's cases (a comma list) and passes counts as each of
them: the driver ends its output with "N passed, N skipped" and a line "skipped: CASE" for
each one skipped, whose own "skipped: WHY" came before, in the same order.

JUnit is ctest's exact record: a case skipped is one that ctest counted so (SKIP_RETURN_CODE).
LastTest.log says "Test Passed." of a skipped case too, so there a skip is known only by the
line "skipped: WHY" that a driver prints last for each case it skips.
"""
import fnmatch
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
# What ctest puts in place of a case's output past its limit (1024 bytes for a passed case).
CUT = "This part of the test output was removed since it exceeds the threshold"
BATCH_END = re.compile(r"(\d+) passed, (\d+) skipped")


def usage():
    print(__doc__, file=sys.stderr)
    return 2


def read_list(path):
    """The list as {(preset pattern, case): why}, after checking that each pattern names a
    preset."""
    with open(os.path.join(HERE, "..", "CMakePresets.json"), encoding="utf-8") as presets:
        known = {preset["name"] for preset in json.load(presets).get("testPresets", [])}
    expected = {}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            if len(fields) < 3:
                raise ValueError(f"{path}:{number}: not PRESET CASE WHY")
            if not fnmatch.filter(known, fields[0]):
                raise ValueError(f"{path}:{number}: CMakePresets.json has no test preset"
                                 f" {fields[0]}")
            expected[(fields[0], fields[1])] = fields[2]
    return expected


def batch(output):
    """(passed, {case: reason} of those skipped) of a passing comma list, from the driver's
    output, or None for a single case."""
    lines = output.splitlines()
    ends = [number for number, line in enumerate(lines) if BATCH_END.fullmatch(line)]
    if not ends:
        return None
    counted = BATCH_END.fullmatch(lines[ends[-1]])
    said = [(number, line[len("skipped: "):]) for number, line in enumerate(lines)
            if line.startswith("skipped: ")]
    names = [text for number, text in said if number > ends[-1]]
    reasons = [text for number, text in said if number < ends[-1]]
    if len(names) != int(counted.group(2)):
        names.append("(a comma list that names not all it skipped)")
    if len(reasons) != len(names):
        reasons = ["(no reason given)"] * len(names)
    return int(counted.group(1)), dict(zip(names, reasons))


def reason_of(output):
    said = [line[len("skipped: "):] for line in output.splitlines() if line.startswith("skipped: ")]
    return said[-1] if said else "(no reason given)"


def read_junit(root):
    """[(case, "passed" | "failed" | "skipped", reason, output)] of ctest's JUnit file."""
    results = []
    for case in root.iter("testcase"):
        output = "".join(out.text or "" for out in case.iter("system-out"))
        skipped = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None:
            results.append((case.get("name"), "failed", "", output))
        elif case.get("status") == "disabled":
            results.append((case.get("name"), "skipped", "disabled in ctest", output))
        elif skipped is not None and (skipped.get("message") or "").startswith("SKIP_"):
            results.append((case.get("name"), "skipped", reason_of(output), output))
        elif case.get("status") == "run":
            results.append((case.get("name"), "passed", "", output))
        else:  # not run, for want of its program or of a fixture: ctest counts it failed
            results.append((case.get("name"), "failed", "", output))
    return results


def read_last_test_log(text):
    """The same, from Testing/Temporary/LastTest.log."""
    results = []
    block = re.compile(r'^\d+/\d+ Test: (.*)\n(?:.*\n)*?Output:\n-+\n((?:.*\n)*?)<end of output>\n'
                       r'(?:.*\n)*?(Test Passed\.|Test Failed\.|[^\n]*:\n)', re.M)
    for name, output, verdict in block.findall(text):
        if verdict != "Test Passed.":
            results.append((name, "failed", "", output))
        elif not batch(output) and output.rstrip("\n").rsplit("\n", 1)[-1].startswith("skipped: "):
            results.append((name, "skipped", reason_of(output), output))
        else:
            results.append((name, "passed", "", output))
    return results


def read_record(path):
    with open(path, encoding="utf-8", errors="replace") as record:
        text = record.read()
    if text.lstrip().startswith("<?xml") or text.lstrip().startswith("<testsuite"):
        results = read_junit(ElementTree.fromstring(text))
    else:
        results = read_last_test_log(text)
    for name, verdict, _, output in results:
        if verdict != "failed" and CUT in output:
            raise ValueError(f"{path}: ctest cut the output of {name}, which may hide a skip:"
                             " run it with --test-output-size-passed 1048576")
    return results


def main(argv):
    args, skips, complete = argv[1:], os.path.join(HERE, "skips"), False
    while args and args[0] in ("--skips", "--complete"):
        if args[0] == "--complete":
            complete, args = True, args[1:]
        elif len(args) > 1:
            skips, args = args[1], args[2:]
        else:
            return usage()
    if len(args) < 2 or args[0].startswith("-"):
        return usage()
    preset, records = args[0], args[1:]
    try:
        expected = read_list(skips)
        results = [result for record in records for result in read_record(record)]
    except (OSError, ValueError, ElementTree.ParseError) as error:
        print(f"check_skips: {error}", file=sys.stderr)
        return 2

    passed, failed, skipped = 0, [], {}
    for name, verdict, reason, output in results:
        if verdict == "passed":
            inner = batch(output)
            if inner:
                passed += inner[0]
                skipped.update(inner[1])
            else:
                passed += 1
        elif verdict == "failed":
            failed.append(name)
        else:
            skipped[name] = reason
    print(f"{preset}: {passed} passed, {len(failed)} failed, {len(skipped)} skipped")
    for name in failed:
        print(f"failed: {name}")
    unexpected = []
    for name, reason in skipped.items():
        why = next((why for (pattern, case), why in expected.items()
                    if case == name and fnmatch.fnmatchcase(preset, pattern)), None)
        print(f"skipped: {name}: {reason}" + ("" if why else "  <- not expected"))
        if not why:
            unexpected.append(name)
    status = 0
    if not results:
        print(f"check_skips: {' '.join(records)} holds no case", file=sys.stderr)
        status = 1
    for name in unexpected:
        print(f"check_skips: {name} was skipped, which {os.path.relpath(skips)} does not expect"
              f" of {preset}", file=sys.stderr)
        status = 1
    if complete:
        ran = {name for name, *_ in results} | set(skipped)
        for listed_preset, name in expected:
            if listed_preset != "*" and fnmatch.fnmatchcase(preset, listed_preset) \
                    and name not in ran:
                print(f"check_skips: {os.path.relpath(skips)} expects {name} of {preset},"
                      " which is no case of its suite", file=sys.stderr)
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
