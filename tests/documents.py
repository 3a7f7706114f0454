#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the idioms that sconto's documents show, as they are printed there, and checks that
every message the program writes is in each document that lists the messages, and that the
manual names the release it documents.

usage: documents.py [--windows] [--timeout SECONDS] [--manual FILE] [--version VERSION] --list
       documents.py [--windows] [--timeout SECONDS] [--manual FILE] [--version VERSION]
                    CASE[,CASE...] COMMAND...

COMMAND is the program, behind any emulator; driver.py says how the cases run, time out and are
skipped. FILE is the manual to read, such as an installed one (gzipped or not); man/sconto.1
unless given.

An idiom for sh is a transcript: in README.md each block fenced as ```sh, in the manual each
.EX block of its EXAMPLES section. A line that begins with "$ " is a command, one that begins
with "> " goes on with it, and every other line is what the commands print, standard output and
standard error together, as on a terminal. The commands of a transcript run as one script with
-e, in dash, bash and zsh (a case for each; one whose shell is missing is skipped), in an empty
folder of their own, with the program first on PATH as sconto; it must print what the
transcript shows and end with status 0. Trailing blanks are not compared: no document keeps
them visibly (the result line ends in one).

An idiom for cmd (--windows) is a batch file in README.txt: an indented block whose first line
is @echo off. The indented block after it is what it prints; the one before it, when the batch
file reads items.txt, is items.txt, blank lines and all, written as Notepad saves it: CR LF
line ends and none after the last line. It runs as cmd /c under the emulator, in a folder that
holds sconto.exe, and must print that and end with status 0.

The manual is the reference; README.txt keeps copies of its lists for Windows users, who have no
man, and README.md points to it. The messages case: every message in src/sconto.cpp (a string
that begins "sconto: ", or another that ends in a line break and is no format) opens a message
of the manual's DIAGNOSTICS, each of those is in README.txt, and README.md says that the manual
lists them. The statuses case: README.txt lists the statuses of the manual's EXIT STATUS, as
sconto.exe gives them; README.md gives the range of a result as the manual does and says that
the manual lists the rest; and each idiom tests a status against that range's bounds. The price
bound case: each price that the manual and README.txt say is accepted gives a result, and each
that they say is refused is out of range, as given and with a minus sign; natively, so is the
number just past the manual's exact bound (sconto.exe, which the manual says may accept a little
more, is not held to it). The release case: the manual's .TH gives the date and the version of
the top entry of NEWS, whose version is VERSION, project()'s, which the build gives, as is that
of each release file README.md names. The needs case: check_needs says.
"""
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import Reader, Skip, main  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(TOP, "README.md")
MANUAL = os.path.join(TOP, "man", "sconto.1")
WINDOWS_README = os.path.join(TOP, "windows", "README.txt")
SOURCE = os.path.join(TOP, "src", "sconto.cpp")
NEWS = os.path.join(TOP, "NEWS")
SHELLS = ("dash", "bash", "zsh")


def read(path):
    with (gzip.open if path.endswith(".gz") else open)(path, "rt", encoding="utf-8") as document:
        return document.read()


def unescape_roff(text):
    """The characters that the manual's escapes print; any other escape is refused, so that
    what is run is what a reader sees."""
    printed = {"-": "-", "e": "\\", "(aq": "'", "(dq": '"', "&": "", "fB": "", "fI": "",
               "fR": "", "fP": ""}

    def one(match):
        if match.group(1) not in printed:
            raise ValueError(f"the manual's escape \\{match.group(1)} is not one a test reads")
        return printed[match.group(1)]
    return re.sub(r"\\(\(..|f.|.)", one, text)


def manual_section(name):
    lines = read(MANUAL).split("\n")
    start = lines.index(".SH " + name) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    return lines[start:end]


def readme_transcripts():
    """The ```sh blocks. Another fenced block may show a dialogue typed at the prompt, but no
    command for sconto beyond its name: that would be an idiom that nothing runs."""
    blocks, block, fence = [], None, None
    for text in read(README).split("\n"):
        if block is None and text.startswith("```"):
            block, fence = [], text[3:]
        elif block is not None and text == "```":
            if fence == "sh":
                blocks.append(block)
            block = None
        elif block is not None:
            if fence != "sh" and text.startswith("$ ") and "sconto" in text and text != "$ sconto":
                raise ValueError(f"README.md shows a command outside a ```sh block: {text}")
            block.append(text)
    return blocks


def manual_transcripts():
    """The .EX blocks of EXAMPLES, which are the manual's only ones."""
    if read(MANUAL).count("\n.EX\n") != "\n".join(manual_section("EXAMPLES")).count(".EX\n"):
        raise ValueError("the manual shows an example outside its EXAMPLES section")
    blocks, block = [], None
    for text in manual_section("EXAMPLES"):
        if text == ".EX":
            block = []
        elif text == ".EE":
            blocks.append(block)
            block = None
        elif block is not None:
            if text.startswith((".", "'")):
                raise ValueError(f"a request inside an example: {text}")
            block.append(unescape_roff(text))
    return blocks


def indented_blocks(text):
    """The blocks of lines indented by four spaces, dedented; blank lines within a block
    are kept, and a line of prose ends it."""
    blocks, block, blanks = [], [], 0
    for line in text.split("\n") + ["."]:
        if line.startswith("    "):
            block += [""] * blanks + [line[4:]]
            blanks = 0
        elif not line.strip():
            blanks += 1 if block else 0
        else:
            if block:
                blocks.append(block)
            block, blanks = [], 0
    return blocks


def batch_files():
    """Each batch file of README.txt, with items.txt where it reads one, and its output."""
    blocks = indented_blocks(read(WINDOWS_README))
    found = []
    for i, block in enumerate(blocks):
        if block[0] != "@echo off":
            if any(re.search(r"GEQ|for /f|exit /b", line, re.IGNORECASE) for line in block):
                raise ValueError(f"README.txt shows batch lines outside a batch file: {block}")
            continue
        if i + 1 == len(blocks):
            raise ValueError("README.txt shows no output after its last batch file")
        items = blocks[i - 1] if "items.txt" in "\n".join(block) and i > 0 else None
        found.append((block, items, blocks[i + 1]))
    return found


def cases(options):
    """Each case's name and what it runs. A document that cannot be read as these rules say,
    or that shows no idiom, is a case that fails and says why, rather than none."""
    global MANUAL
    MANUAL = options.get("--manual", MANUAL)
    windows = "--windows" in options
    names = {"documents-messages": check_messages, "documents-statuses": check_statuses,
             "documents-price-bound": check_price_bound}
    found = [("README.txt-batch", batch_files)] if windows else [
        ("README.md-sh", readme_transcripts), ("sconto.1-sh", manual_transcripts)]
    for prefix, finder in found:
        try:
            idioms = finder() or ["it shows no idiom"]
        except ValueError as error:
            idioms = [str(error)]
        for number, idiom in enumerate(idioms, 1):
            if isinstance(idiom, str):
                names[f"documents-{prefix}-{number}"] = idiom
            elif windows:
                names[f"documents-{prefix}-{number}"] = (run_batch, idiom)
            else:
                for shell in SHELLS:
                    names[f"documents-{prefix}-{number}-{shell}"] = (run_transcript, idiom, shell)
    if not windows:
        names["documents-sconto.1-examples-as-rendered"] = check_rendered_examples
        names["documents-release"] = check_release
        names["documents-needs"] = check_needs
    return names


def compare(got, status, wanted):
    got_lines = [line.rstrip() for line in got.replace("\r\n", "\n").split("\n")]
    if got_lines and got_lines[-1] == "":
        got_lines.pop()
    wanted_lines = [line.rstrip() for line in wanted]
    faults = []
    if got_lines != wanted_lines:
        faults.append("printed:\n    " + "\n    ".join(got_lines)
                      + "\nwhere the document shows:\n    " + "\n    ".join(wanted_lines))
    if status != 0:
        faults.append(f"status {status}, want 0")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def run_transcript(case, command, block, shell):
    commands, printed = [], []
    continuing = False
    for line in block:
        if line.startswith("$ "):
            commands.append(line[2:])
            continuing = True
        elif line.startswith("> ") and continuing:
            commands[-1] += "\n" + line[2:]
        elif not commands:
            raise ValueError(f"output before any command: {line}")
        else:
            printed.append(line)
            continuing = False
    if not commands:
        raise ValueError("a transcript with no command")
    found = shutil.which(shell)
    if not found:
        raise Skip(f"{shell} is not installed (Debian's package {shell})")
    script = "\n".join(commands) + "\n"
    print(f"script for {shell}:\n" + script)
    with tempfile.TemporaryDirectory() as folder:
        bin_folder = os.path.join(folder, "bin")
        work = os.path.join(folder, "work")
        os.mkdir(bin_folder)
        os.mkdir(work)
        sconto = os.path.join(bin_folder, "sconto")
        if len(command) == 1:
            os.symlink(os.path.abspath(command[0]), sconto)
        else:
            with open(sconto, "w") as wrapper:
                wrapper.write("#!/bin/sh\nexec " + " ".join(map(shlex.quote, command))
                              + ' "$@"\n')
            os.chmod(sconto, 0o755)
        env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ.get("PATH", ""))
        process = case.start([found, "-e", "-c", script], cwd=work, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        out = output_of(process, case)
    return compare(out.decode("utf-8", "replace"), process.returncode, printed)


def output_of(process, case):
    """All that process writes to its output until it ends, within the bound of driver.py's
    Reader: a program that writes without end fails its case there."""
    out = Reader(process.stdout.fileno(), case).to_end()
    process.wait(case.left())
    return out


def run_batch(case, command, batch):
    lines, items, printed = batch
    print("batch file:\n    " + "\n    ".join(lines))
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(command[-1], os.path.join(folder, "sconto.exe"))
        with open(os.path.join(folder, "idiom.bat"), "w", newline="\r\n") as script:
            script.write("\n".join(lines) + "\n")
        if items is not None:
            with open(os.path.join(folder, "items.txt"), "w", newline="\r\n") as text:
                text.write("\n".join(items))
        process = case.start(command[:-1] + ["cmd", "/c", "idiom.bat"], cwd=folder,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        out = output_of(process, case)
    return compare(out.decode("utf-8", "replace"), process.returncode, printed)


def manual_messages():
    """The fixed text of each message in the manual's DIAGNOSTICS: the bold part of the line
    after each .TP, up to any italic placeholder."""
    lines = manual_section("DIAGNOSTICS")
    messages = []
    for before, text in zip(lines, lines[1:]):
        if before != ".TP":
            continue
        macro, _, arguments = text.partition(" ")
        words = re.findall(r'"([^"]*)"|(\S+)', arguments)
        words = [quoted or plain for quoted, plain in words]
        if macro == ".B":
            messages.append(unescape_roff(" ".join(words)).strip())
        elif macro == ".BI":
            messages.append(unescape_roff(words[0]).strip())
        else:
            raise ValueError(f"a DIAGNOSTICS entry that is not bold: {text}")
    return messages


def check_messages(case, command):
    literals = re.findall(r'"((?:\\.|[^"\\])*)"', read(SOURCE))
    written = []
    for literal in literals:
        if literal.startswith("sconto: ") or (literal.endswith("\\n") and "%" not in literal):
            message = re.split(r"%|\\n", literal)[0].strip()
            written += [] if message in written else [message]
    listed = manual_messages()
    faults = [f"src/sconto.cpp writes \"{message}\", which the manual's DIAGNOSTICS lacks"
              for message in written if not any(m.startswith(message) for m in listed)]
    text = read(WINDOWS_README)
    faults += [f"README.txt lacks the message \"{message}\""
               for message in listed if message not in text]
    if not re.search(r"`man sconto` lists[^.]*\bmessages\b", read(README)):
        faults.append("README.md does not say that `man sconto` lists the messages")
    if not written or not listed:
        faults.append("no messages found")
    print(f"{len(written)} messages in the program, {len(listed)} in the manual")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def manual_statuses():
    """The statuses of the manual's EXIT STATUS, each the bold line after a .TP, and the one
    that sconto.exe returns instead of 255, if the entry says so."""
    lines = manual_section("EXIT STATUS")
    statuses, windows = [], {}
    for i, text in enumerate(lines[:-1]):
        if text == ".TP" and lines[i + 1].startswith(".B "):
            status = unescape_roff(lines[i + 1][3:]).strip()
            statuses.append(status)
            entry = " ".join(lines[i + 2:next((j for j in range(i + 2, len(lines))
                                               if lines[j].startswith((".TP", ".PP"))),
                                              len(lines))])
            instead = re.search(r"sconto\.exe returns (\S+?)\)", entry.replace("\\-", "-"))
            if instead:
                windows[status] = instead[1]
    return statuses, windows


def check_statuses(case, command):
    statuses, windows = manual_statuses()
    ranges = [re.fullmatch(r"(\d+) to (\d+)", status) for status in statuses]
    ranges = [found for found in ranges if found]
    if len(ranges) != 1:
        print(f"the manual's EXIT STATUS gives no one range of a result: {statuses}")
        return 1
    low, high = ranges[0].groups()
    faults = []
    # README.txt's list: the indented block whose lines are a status, two spaces or more and
    # what it means; its last row is for every other status.
    rows = next(([re.match(r"(\S+(?: to \d+)?) {2,}", row) for row in block]
                 for block in indented_blocks(read(WINDOWS_README))
                 if block and block[0].startswith(ranges[0][0] + " ")), None)
    listed = [row[1] for row in rows if row and row[1] != "any"] if rows else []
    for_windows = [windows.get(status, status) for status in statuses]
    if listed != for_windows:
        faults.append(f"README.txt lists the statuses {listed}, the manual {for_windows} for "
                      "sconto.exe")
    readme = read(README)
    if ranges[0][0] not in readme:
        faults.append(f"README.md does not give the range of a result, {ranges[0][0]}")
    if not re.search(r"`man sconto` lists\s+the\s+other\s+statuses", readme):
        faults.append("README.md does not say that `man sconto` lists the other statuses")
    tests = {"README.md": ["\n".join(block) for block in readme_transcripts()],
             "the manual": ["\n".join(block) for block in manual_transcripts()],
             "README.txt": ["\n".join(block) for block in indented_blocks(read(WINDOWS_README))]}
    bounds = {"README.md": f'-ge {low} ] && [ "$rc" -le {high} ]',
              "the manual": f'-ge {low} ] && [ "$rc" -le {high} ]',
              "README.txt": f"if errorlevel {low} if not errorlevel {int(high) + 1}"}
    for where, blocks in tests.items():
        for block in blocks:
            compared = re.search(r"-ge \d+|errorlevel \d+", block)
            if compared and bounds[where] not in block:
                faults.append(f"{where} tests a status otherwise than with {bounds[where]}:\n"
                              f"    {block}")
    if not any(bounds["README.txt"] in block for block in tests["README.txt"]):
        faults.append(f"README.txt's batch files do not test {bounds['README.txt']}")
    powershell = f"$LASTEXITCODE -ge {low} -and $LASTEXITCODE -le {high}"
    if powershell not in read(WINDOWS_README):
        faults.append(f"README.txt does not test {powershell} in PowerShell")
    print(f"a result is {low} to {high}; the manual lists {statuses}, README.txt {listed}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def price_bounds():
    """The prices that the manual's "The price" and README.txt's list of messages say are the
    last accepted and the first refused, and the manual's exact bound, past which a price is
    refused."""
    lines = read(MANUAL).split("\n")
    start = lines.index(".SS The price") + 1
    end = next(i for i in range(start, len(lines)) if lines[i].startswith((".SS ", ".SH ")))
    text = " ".join(re.sub(r"^\.\S+ ?", "", line) for line in lines[start:end]
                    if not line.startswith(".PP"))
    text = text.replace("\\-", "-")
    found = {"the manual's largest": r"The largest accepted is (\S+) in size\.",
             "the manual's next float": r"The next float, (\S+), is refused",
             "the manual's exact bound": r"a price of more than (\d+) in size"}
    bounds = {what: re.search(pattern, text) for what, pattern in found.items()}
    listed = re.search(r"prezzo fuori intervallo\s+the price is too large:\s+(\S+) is "
                       r"accepted, (\S+) is not", read(WINDOWS_README))
    bounds["README.txt's accepted"] = listed and re.match(r"(.*)", listed[1])
    bounds["README.txt's refused"] = listed and re.match(r"(.*)", listed[2])
    missing = [what for what, bound in bounds.items() if not bound]
    if missing:
        raise ValueError("the documents no longer give the bound of a price as this case "
                         f"reads it: {', '.join(missing)}")
    return {what: bound[1] for what, bound in bounds.items()}


def priced(case, command, price):
    """The program's status and output, both streams, for Penna and that price in a file."""
    with tempfile.TemporaryFile() as item:
        item.write(b"Penna " + price.encode() + b"\n")
        item.seek(0)
        process = case.start(command, stdin=item, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        out = output_of(process, case)
    return process.returncode, out


def check_price_bound(case, command):
    bounds = price_bounds()
    accepted = [bounds["the manual's largest"], bounds["the manual's exact bound"],
                bounds["README.txt's accepted"]]
    refused = [bounds["the manual's next float"], bounds["README.txt's refused"]]
    if not case.windows:
        refused.append(str(int(bounds["the manual's exact bound"]) + 1))
    faults = []
    for price in accepted + ["-" + price for price in accepted]:
        status, out = priced(case, command, price)
        if not 33 <= status <= 72 or b"sconto:" in out:
            faults.append(f"{price}, which the documents accept, gave status {status}: {out!r}")
    for price in refused + ["-" + price for price in refused]:
        status, out = priced(case, command, price)
        if status != 1 or b"sconto: prezzo fuori intervallo" not in out:
            faults.append(f"{price}, which the documents refuse, gave status {status}: {out!r}")
    print(f"accepted: {', '.join(accepted)}; refused: {', '.join(refused)}; and each negated")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def check_rendered_examples(case, command):
    """The manual's examples as man prints them are the text that the transcripts run."""
    if not shutil.which("man"):
        raise Skip("man (Debian's man-db) is needed to render the manual")
    # man's sandbox would stop a library preloaded into its helpers (faketime, under reprotest).
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200", MANROFFSEQ="",
               MAN_DISABLE_SECCOMP="1")
    env.pop("MANPAGER", None)
    process = case.start(["man", "-l", MANUAL], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    rendered = output_of(process, case).decode()
    if process.returncode:
        raise RuntimeError(f"man -l {MANUAL} failed: {rendered}")
    rendered = re.sub(r".\x08", "", rendered)
    lines = [line.strip() for line in rendered.split("\n")]
    missing = [line for block in manual_transcripts() for line in block
               if line.strip() and line.strip() not in lines]
    for line in missing:
        print(f"the rendered manual does not show: {line}")
    return 1 if missing else 0


def check_release(case, command):
    """The manual's .TH: its date and version are those of NEWS's top entry, and that
    version is project()'s, as is that of each release file README.md names."""
    header = next((line for line in read(MANUAL).split("\n") if line.startswith(".TH ")), "")
    dated = re.fullmatch(r'\.TH SCONTO 1 (\S+) "sconto (\S+)" "User Commands"', header)
    top = re.search(r"^(\d\S*) \((\d{4}-\d\d-\d\d)\)$", read(NEWS), re.M)
    project = case.options.get("--version")
    faults = []
    if not dated:
        faults.append(f'the manual\'s header is not .TH SCONTO 1 DATE "sconto VERSION" '
                      f'"User Commands": {header}')
    if not top or not project:
        faults.append("NEWS has no entry 'VERSION (YYYY-MM-DD)', or no --version was given")
    if not faults and dated.groups() != (top[2], top[1]):
        faults.append(f"the manual is of {dated[2]} ({dated[1]}), NEWS's top entry of "
                      f"{top[1]} ({top[2]})")
    if not faults and top[1] != project:
        faults.append(f"NEWS's top entry is {top[1]}, project() {project}")
    if project:
        faults += [f"README.md names {name}, not a file of {project}'s release"
                   for name in re.findall(r"sconto[_-]\d+\.\d+\.\d+", read(README))
                   if name[7:] != project]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def needs_in_control(path, field, stanza):
    """The packages that a field of a Debian control file names, in the first stanza that
    holds stanza, each as (name, whether only where the tests run, <!nocheck>)."""
    for paragraph in read(path).split("\n\n"):
        if stanza in paragraph:
            value = re.search(rf"^{field}:((?:.*\n?)(?:[ \t].*\n?)*)", paragraph, re.M)
            return [(re.match(r"[\w.+-]+", item.strip())[0], "<!nocheck>" in item)
                    for item in (value[1] if value else "").split(",") if item.strip()]
    return []


def check_needs(case, command):
    """The copies of the suite's needs against CMakePresets.json's: README.md's install lines
    name each that the native preset needs; the package's tests (debian/tests/control) depend
    on sconto and what the installed preset needs; and the package builds with what the native
    preset needs, but g++ and make, which every Debian build has, its tests' needs marked
    <!nocheck>. The upstream release holds no debian/, whose copies are then not here."""
    sys.path.insert(0, os.path.join(TOP, "tools"))
    import presets  # noqa: E402
    readme = {word for line in re.findall(r"apt install ([^`\n]*)", read(README))
              for word in line.split()}
    faults = [f"README.md installs no {need}, which the native preset needs"
              for need in presets.needs("native") if need not in readme]
    debian = os.path.join(TOP, "debian")
    if os.path.isdir(debian):
        tests = sorted(name for name, _ in needs_in_control(
            os.path.join(debian, "tests", "control"), "Depends", "debian/tests/suite"))
        if tests != sorted(["sconto", *presets.needs("installed")]):
            faults.append(f"debian/tests/control's suite depends on {' '.join(tests)}, not on "
                          f"sconto and what the installed preset needs")
        built = needs_in_control(os.path.join(debian, "control"), "Build-Depends", "Source:")
        # CMake builds it; the rest of what every suite needs is the tests'.
        wanted = {need: need != "cmake" for need in presets.needs("native")
                  if need not in ("g++", "make")}
        got = {name: nocheck for name, nocheck in built if name != "debhelper-compat"}
        if got != wanted:
            faults.append(f"debian/control builds with {got}, not {wanted}: what the native preset "
                          "needs but g++ and make, the tests' marked <!nocheck>")
    else:
        print("no debian/ here, as in the upstream release: README.md alone is compared")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def run(name, command, case):
    what = cases(case.options)[name]
    if isinstance(what, str):  # a document that cannot be read
        print(what)
        return 1
    if callable(what):
        return what(case, command)
    return what[0](case, command, *what[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, lambda options: list(cases(options)), run,
                  options=("--manual", "--version")))
