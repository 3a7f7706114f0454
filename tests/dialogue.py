#!/usr/bin/env python3
"""Runs the built sconto on one case and checks its exact stdout, stderr and exit status.

usage: dialogue.py [--windows] --list            names of all cases, one a line
       dialogue.py [--windows] CASE COMMAND...   run COMMAND (the program, behind any emulator)

With --windows the program is sconto.exe: lines end in CRLF, and where the digits are the C
runtime's own choice (infinities, NaN, exact ties, long expansions) only the line's frame is
checked: the description column, the spacing, the line ending and the status.
A case that needs a locale the machine lacks exits 77: skipped, not passed.
"""
import locale
import os
import re
import subprocess
import sys

PROMPT = b"Descrizione e prezzo: "


def line(description, price):
    """The result line: description padded to 20, a space, price padded to 10, a space."""
    return description.ljust(20) + b" " + price.ljust(10) + b" \n"


def result(description, price, status, err=b"", platform_digits=False):
    return dict(out=PROMPT + line(description, price), status=status, err=err,
                frame=(description, status) if platform_digits else None)


def failure(message):
    return dict(out=PROMPT, status=1, err=b"sconto: " + message + b"\n")


def penna(price_text, printed, status=33, platform_digits=False):
    return (b"Penna " + price_text + b"\n", result(b"Penna", printed, status,
                                                 platform_digits=platform_digits))


LONG = b"Abcdefghijklmnopqrstuvwxyz0"  # 27 characters, the longest description kept whole
TRUNCATED = b"sconto: descrizione troncata a 27 caratteri\n"

# name: (stdin, expectation); an expectation may add stdout="full" or "closed" and env.
CASES = {
    # The layout spelled out once, byte for byte.
    "ordinary": (b"Penna 10\n", dict(
        out=b"Descrizione e prezzo: Penna                8.00       \n", status=33, err=b"")),
    "cents": penna(b"19.99", b"15.99"),
    "two-decimals": penna(b"2.50", b"2.00"),
    "zero": penna(b"0", b"0.00"),
    "negative": penna(b"-5", b"-4.00"),
    "comma-is-not-a-decimal-point": penna(b"12,50", b"9.60"),
    "long-number-written-whole": penna(b"1e10", b"8000000000.00", 36),
    # Double precision or a multiplication by 0.8 would print 13107.30 here,
    "float-steps-16384.12": penna(b"16384.12", b"13107.29"),
    # and 9876542.40 or 9876543.00 here.
    "float-steps-12345678": penna(b"12345678", b"9876542.00"),
    "overflow-to-minus-infinity": penna(b"2e37", b"-inf", platform_digits=True),
    "exact-tie": penna(b"1.40625", b"1.12", platform_digits=True),
    "many-digits": penna(b"1e30", b"800000012037972975901351084032.00", 56,
                         platform_digits=True),
    "beyond-float-range": penna(b"1e39", b"-nan", platform_digits=True),
    "signs-points-exponents": penna(b"+7.5e1", b"60.00"),
    "leading-point": penna(b".5", b"0.40"),
    "trailing-point": penna(b"5.", b"4.00"),
    "negative-exponent": penna(b"125E-2", b"1.00"),
    # The number ends at the first character that cannot continue it.
    "hexadecimal-is-zero": penna(b"0x10", b"0.00"),
    "number-stops-at-second-sign": penna(b"12-3", b"9.60"),
    "exponent-without-digits": penna(b"5e+", b"4.00"),
    "longest-price-text": penna(b"10." + b"0" * 60, b"8.00"),
    "price-text-too-long": (b"Penna 10." + b"0" * 61 + b"\n", failure(b"prezzo non valido")),

    "description-of-20": (b"Portapenne_metallico 10\n",
                          result(b"Portapenne_metallico", b"8.00", 33)),
    "description-of-25": (b"Portapenne_metallico_nero 10\n",
                          result(b"Portapenne_metallico_nero", b"8.00", 38)),
    "description-of-27": (LONG + b" 10\n", result(LONG, b"8.00", 40)),
    "description-of-28": (LONG + b"X 10\n", result(LONG, b"8.00", 40, TRUNCATED)),
    # Were the tail of the word taken as the price, this would print 98.40.
    "long-description-tail-is-not-the-price": (LONG + b"123 10\n",
                                               result(LONG, b"8.00", 40, TRUNCATED)),
    "very-long-description": (b"x" * 100000 + b" 10\n", result(b"x" * 27, b"8.00", 40, TRUNCATED)),
    "padding-counts-bytes": (b"Caff\xc3\xa8 10\n", result(b"Caff\xc3\xa8", b"8.00", 33)),
    "percent-in-description": (b"%s%n%d 10\n", result(b"%s%n%d", b"8.00", 33)),

    "separate-lines": (b"Penna\n10\n", result(b"Penna", b"8.00", 33)),
    "blank-lines-and-tabs": (b"\n\n \tPenna\t\n\n\n  10", result(b"Penna", b"8.00", 33)),
    "crlf-lines": (b"Penna\r\n10\r\n", result(b"Penna", b"8.00", 33)),
    "trailing-words-ignored": (b"Penna 10 euro e 50\nGomma 3\n", result(b"Penna", b"8.00", 33)),
    "locale-does-not-matter": (b"Penna 12,50\n", dict(
        result(b"Penna", b"9.60", 33), env={"LC_ALL": "it_IT.UTF-8", "LANG": "it_IT.UTF-8"})),

    "empty-input": (b"", failure(b"descrizione mancante")),
    "only-white-space": (b" \n\t\n", failure(b"descrizione mancante")),
    "no-price": (b"Penna", failure(b"prezzo mancante")),
    "no-price-after-blank-lines": (b"Penna \n\n  \n", failure(b"prezzo mancante")),
    "two-word-description": (b"Vetro infrangibile 10\n", failure(b"prezzo non valido")),
    "word-for-price": (b"Penna infrangibile\n", failure(b"prezzo non valido")),
    "nan-is-not-a-price": (b"Penna nan\n", failure(b"prezzo non valido")),
    "inf-is-not-a-price": (b"Penna inf\n", failure(b"prezzo non valido")),
    "sign-alone": (b"Penna -\n", failure(b"prezzo non valido")),
    "point-alone": (b"Penna .e5\n", failure(b"prezzo non valido")),
    "long-description-then-nothing": (LONG + b"XYZ", failure(b"prezzo mancante")),

    "disk-full": (b"Penna 10\n", dict(
        stdout="full", status=255, err=b"sconto: errore di scrittura\n")),
    "stdout-closed": (b"Penna 10\n", dict(
        stdout="closed", status=255, err=b"sconto: errore di scrittura\n")),
}


def frame_holds(out, description, status):
    """The result line has the given description column, a price field of at least 10
    characters padded only on its right, a space and CRLF, and is status characters long."""
    head = PROMPT + description.ljust(20) + b" "
    field = re.fullmatch(rb"(\S+)( *) \r\n", out[len(head):]) if out.startswith(head) else None
    if not field:
        return False
    number, padding = field.groups()
    return (len(number) + len(padding) == max(10, len(number))
            and len(out) - len(PROMPT) - 1 == status)


def run(name, command, windows):
    stdin, want = CASES[name]
    wanted_locale = want.get("env", {}).get("LC_ALL")
    if wanted_locale:
        try:
            locale.setlocale(locale.LC_ALL, wanted_locale)
        except locale.Error:
            print(f"skipped: the locale {wanted_locale} is not installed")
            return 77
    if windows:
        want = dict(want, out=want.get("out", b"").replace(b"\n", b"\r\n"),
                    err=want["err"].replace(b"\n", b"\r\n"))
    env = dict(os.environ, **want.get("env", {}))
    where = want.get("stdout")
    if where == "full":
        with open("/dev/full", "wb") as full:
            done = subprocess.run(command, input=stdin, stdout=full, stderr=subprocess.PIPE,
                                  env=env, timeout=60)
        out = None
    elif where == "closed":
        done = subprocess.run(command, input=stdin, stderr=subprocess.PIPE, env=env,
                              preexec_fn=lambda: os.close(1), timeout=60)
        out = None
    else:
        done = subprocess.run(command, input=stdin, capture_output=True, env=env, timeout=60)
        out = done.stdout

    faults = []
    frame = want.get("frame") if windows else None
    if frame and out is not None:
        if not frame_holds(out, *frame):
            faults.append(f"stdout: got {out!r}\n        want the frame of {want['out']!r}")
    elif out is not None and out != want["out"]:
        faults.append(f"stdout: got {out!r}\n        want {want['out']!r}")
    if done.stderr != want["err"]:
        faults.append(f"stderr: got {done.stderr!r}\n        want {want['err']!r}")
    if done.returncode != want["status"]:
        faults.append(f"status: got {done.returncode}, want {want['status']}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def main(argv):
    windows = argv[1:2] == ["--windows"]
    args = argv[1 + windows:]
    if args == ["--list"]:
        print("\n".join(CASES))
        return 0
    if len(args) < 2 or args[0] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    return run(args[0], args[1:], windows)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
