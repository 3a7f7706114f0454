#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What CMakePresets.json says of its presets that CMake does not read: the Debian packages
each needs, and the CI step that runs each test preset.

usage: presets.py --list
       presets.py --needs PRESET...

Both are in the vendor field "sconto": "needs" in a configure preset and in those it
inherits (the hidden "suite" holds what every suite needs), "ci" in a test preset, where it
names a step that does more than .ci/preset (its default). $env{VAR} in a need is the
environment's, as in a preset; one whose variable is not set is left as written, the name of
no package. --list prints each test preset, one a line: its name, its step and its needs.
--needs prints what the named presets need, test or configure presets, on one line.
"""
import json
import os
import re
import sys
from pathlib import Path

PRESETS = json.loads((Path(__file__).resolve().parent.parent / "CMakePresets.json").read_text(
    encoding="utf-8"))
CONFIGURE = {preset["name"]: preset for preset in PRESETS["configurePresets"]}
TESTS = {preset["name"]: preset for preset in PRESETS["testPresets"]}


def vendor(preset):
    return preset.get("vendor", {}).get("sconto", {})


def parents(preset):
    inherited = preset.get("inherits", [])
    return [inherited] if isinstance(inherited, str) else inherited


def configured_by(name):
    """The configure preset of a preset: itself, or the one that a test preset names or
    inherits."""
    if name not in TESTS:
        return name
    test = TESTS[name]
    if "configurePreset" in test:
        return test["configurePreset"]
    return next(filter(None, (configured_by(parent) for parent in parents(test))), name)


def needs(*names):
    """The Debian packages that the presets named need, each once."""
    found = []
    for name in map(configured_by, names):
        if name not in CONFIGURE:
            raise KeyError(f"CMakePresets.json has no preset {name}")
        found += needs(*parents(CONFIGURE[name])) + [
            re.sub(r"\$env\{(\w+)\}", lambda m: os.environ.get(m[1], m[0]), package)
            for package in vendor(CONFIGURE[name]).get("needs", [])]
    return list(dict.fromkeys(found))


def main(args):
    if args == ["--list"]:
        for name, test in TESTS.items():
            if not test.get("hidden"):
                print(name, vendor(test).get("ci", ".ci/preset"), *needs(name))
    elif args[:1] == ["--needs"] and args[1:]:
        try:
            print(*needs(*args[1:]))
        except KeyError as error:
            print(f"presets.py: {error.args[0]}", file=sys.stderr)
            return 2
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
