#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the built sconto on one case and checks its exact stdout, stderr and exit status.

usage: dialogue.py [--windows] [--timeout SECONDS] [--long] --list
       dialogue.py [--windows] [--timeout SECONDS] CASE[,CASE...] COMMAND...

COMMAND is the program, behind any emulator; driver.py says how the cases run, time out and are
skipped. --long lists the cases that read 4 GiB too. With --windows the program is sconto.exe,
and every case runs on it: lines end in CRLF, a case whose answer is msvcrt.dll's own says what
Windows must do instead, and where the digits are the C runtime's choice (exact ties, long
expansions) only the line's frame is checked, the description column, the spacing, the line
ending and the status, with the digits, where the case names them, one of those named. What Wine
cannot show is left out of a case, not the case: what is left unread in a file (msvcrt does not
give back what it read ahead) and, with a full pipe, that the program came to wait for input
(/proc is Linux's).
A case that closes a descriptor is skipped when a library is preloaded into the program: it runs
before the program and may open a file, which takes the lowest free descriptor, the closed one.
"""
import collections
import contextlib
import locale
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written beside the tests
from driver import PROMPT, Reader, Skip, main, pseudo_terminal  # noqa: E402


def line(description, price):
    """The result line: description padded to 20, a space, price padded to 10, a space."""
    return description.ljust(20) + b" " + price.ljust(10) + b" \n"


def result(description, price, *, status, err=b"", platform_digits=False, **more):
    return dict(out=PROMPT + line(description, price), status=status, err=err,
                frame=(description, status, platform_digits) if platform_digits else None,
                **more)


def failure(message, **more):
    return dict(out=PROMPT, status=1, err=b"sconto: " + message + b"\n", **more)


def penna(price_text, printed, *, status=33, rest=None, platform_digits=False, err=b""):
    """Penna and the price typed on one line; rest, where given, is what must be left unread
    of it (the line's break included)."""
    more = {} if rest is None else dict(rest=rest + b"\n")
    return (b"Penna " + price_text + b"\n",
            result(b"Penna", printed, status=status, err=err, platform_digits=platform_digits,
                   **more))


def comma(number_text):
    """The warning for a number that ends at a comma, read as number_text."""
    return b"sconto: la virgola non vale come punto decimale, letto " + number_text + b"\n"


class Repeated(bytes):
    """Bytes written so many times over, for an input too long to hold."""

    def __new__(cls, text, times):
        repeated = super().__new__(cls, text)
        repeated.times = times
        return repeated


LONG = b"Abcdefghijklmnopqrstuvwxyz0"  # 27 bytes, the longest description kept whole
MARK = b"\xef\xbb\xbf"  # UTF-8's byte-order mark
TRUNCATED = b"sconto: descrizione oltre 27 byte, troncata\n"
E_GRAVE = "è".encode()  # two bytes in UTF-8
LARGEST = b"1.70141173e37"  # the largest float whose 20-fold is still finite
LARGEST_DISCOUNTED = b"13611294372601394483759927938061959168.00"

# name: (stdin, expectation). An expectation holds:
#   out=BYTES        all that reaches standard output, the prompt included (none where
#                    standard output is no pipe the driver reads)
#   err=BYTES        all that reaches standard error
#   status=N         the exit status
# and may add:
#   rest=BYTES       stdin is a regular file, and this is what the program must leave unread
#   stdin=MODE       one of STDIN_MODES (below), where the input is not a pipe written and closed
#   stdout=MODE      one of STDOUT_MODES, where standard output is not a pipe read to its end
#   env=VARIABLES    set for the program, over the driver's own
#   windows=EXPECTATION  what sconto.exe must do instead
#   frame=(DESCRIPTION, STATUS, DIGITS)  on Windows only the result line's frame is checked
#                    (frame_holds); result() and penna() make it from platform_digits, the
#                    prices sconto.exe may print there, or True for any
#   long=True        the input is 4 GiB, a tuple of parts (Repeated among them): the program
#                    runs on its own, and only where that is quick (on_its_own)
# Any other key fails the case (KEYS).
CASES = {
    # The layout spelled out once, byte for byte.
    "ordinary": (b"Penna 10\n", dict(
        out=b"Descrizione e prezzo: Penna                8.00       \n", status=33, err=b"")),
    "cents": penna(b"19.99", b"15.99"),
    "two-decimals": penna(b"2.50", b"2.00"),
    "zero": penna(b"0", b"0.00"),
    "negative": penna(b"-5", b"-4.00"),
    "long-number-written-whole": penna(b"1e10", b"8000000000.00", status=36),
    # Double precision or a multiplication by 0.8 would print 13107.30 here,
    "float-steps-16384.12": penna(b"16384.12", b"13107.29"),
    # and 9876542.40 or 9876543.00 here.
    "float-steps-12345678": penna(b"12345678", b"9876542.00"),
    # A discount kept in double, and the subtraction after it, would print 83886.10, 480000.28
    # and 1342177.62 here.
    "float-steps-104857.63": penna(b"104857.63", b"83886.11"),
    "float-steps-600000.35": penna(b"600000.35", b"480000.31"),
    "float-steps-1677722.10": penna(b"1677722.10", b"1342177.75"),
    # A discount taken as a multiplication by 0.01 rather than a division by 100 would print
    # 56143.27 here.
    "float-steps-70179.08": penna(b"70179.08", b"56143.26"),
    # 1.125 exactly: glibc rounds the tie to even, msvcrt away from zero.
    "exact-tie": penna(b"1.40625", b"1.12", platform_digits=(b"1.12", b"1.13")),
    # -1.125: away from zero is down.
    "negative-exact-tie": penna(b"-1.40625", b"-1.12", platform_digits=(b"-1.12", b"-1.13")),
    "many-digits": penna(b"1e30", b"800000012037972975901351084032.00", status=56,
                         platform_digits=True),
    "largest-price": penna(LARGEST, LARGEST_DISCOUNTED, status=64, platform_digits=True),
    # 16675.7431640625 lies halfway between two floats, and the digits after it put the price
    # above the tie. msvcrt reads the price by way of a double, which drops them, and so
    # rounds twice, down to the even float: 13340.59 where a single rounding gives 13340.60.
    "digits-past-float-precision": (b"Penna 16675.7431640625001\n", dict(
        result(b"Penna", b"13340.60", status=33),
        windows=result(b"Penna", b"13340.59", status=33))),
    # The next float up: 20 times it is infinite.
    "past-largest-price": (b"Penna 1.70141186e37\n", failure(b"prezzo fuori intervallo")),
    "overflow": (b"Penna 2e37\n", failure(b"prezzo fuori intervallo")),
    "beyond-float-range": (b"Penna 1e39\n", failure(b"prezzo fuori intervallo")),
    "signs-points-exponents": penna(b"+7.5e1", b"60.00"),
    "leading-point": penna(b".5", b"0.40"),
    "trailing-point": penna(b"5.", b"4.00"),
    "exponent-after-trailing-point": penna(b"5.e1", b"40.00"),
    "negative-exponent": penna(b"125E-2", b"1.00"),
    "tiny-is-zero": penna(b"1e-50", b"0.00"),
    "leading-point-then-exponent": penna(b".5e1", b"4.00", rest=b""),
    # An exponent far beyond a float's, whose digits are many more than an int holds, is read
    # for what it is: 0, or out of range.
    "exponent-beyond-an-int-tiny": penna(b".01e-9999999999", b"0.00"),
    "exponent-at-an-int-edge-tiny": penna(b"0.01e-2147483647", b"0.00"),
    "exponent-beyond-an-int-huge": (b"Penna 1e9999999999\n", failure(b"prezzo fuori intervallo")),
    "zero-with-exponent-beyond-an-int": penna(b"0e99999999999", b"0.00"),
    "exponent-of-five-digits-tiny": penna(b"5e-10000", b"0.00"),
    "exponent-of-five-digits-huge": (b"Penna 5e10000\n", failure(b"prezzo fuori intervallo")),
    # An exponent of zeros alone is an exponent, and the number's.
    "comma-after-exponent-of-zeros": penna(b"5e00,5", b"4.00", rest=b",5", err=comma(b"5e00")),
    # Zeros before an exponent's digits are no part of its size: this is 0.1,
    "exponent-zeros-before-its-digits": penna(b"1e-0000000000000000000000001", b"0.08"),
    # and four digits of a longer one are read, no fewer: 55 nines times 10^-100 would be a
    # tiny float, which prints as -0.00.
    "exponent-of-five-digits-read-to-four": penna(b"-" + b"9" * 55 + b"e-10000", b"0.00"),
    # An exponent that ends the longest number there is.
    "limit-reached-by-exponent-digits": (b"Penna " + b"0" * 58 + b"1e123\n",
                                         failure(b"prezzo fuori intervallo")),

    # The number ends at the first character that cannot continue it, and that one stays unread.
    "comma-is-not-a-decimal-point": penna(b"12,50", b"9.60", rest=b",50", err=comma(b"12")),
    "number-stops-at-second-sign": penna(b"12-3 resto", b"9.60", rest=b"-3 resto"),
    "number-stops-at-second-point": penna(b"1.2.3", b"0.96", rest=b".3"),
    "number-stops-at-trailing-sign": penna(b"5-", b"4.00", rest=b"-"),
    "hexadecimal-is-zero": penna(b"0x1A", b"0.00", rest=b"x1A"),
    "trailing-words-left-unread": penna(b"10 euro e 50\nGomma 3", b"8.00",
                                        rest=b" euro e 50\nGomma 3"),
    "line-break-after-the-number-left-unread": penna(b"10\nGomma 3", b"8.00",
                                                     rest=b"\nGomma 3"),
    # An exponent letter and sign with no digit after them are read, but are not the number's.
    "exponent-letter-without-digits": penna(b"7e x", b"5.60", rest=b" x"),
    "exponent-sign-without-digits": penna(b"5e+x", b"4.00", rest=b"x"),
    # An exponent takes one sign, and a number one exponent.
    "exponent-sign-then-a-sign": penna(b"5e+-1", b"4.00", rest=b"-1"),
    "second-exponent-left-unread": penna(b"1e1e1", b"8.00", rest=b"e1"),
    "exponent-without-digits-at-end": penna(b"5e+", b"4.00"),
    "dashes-after-the-price": penna(b"19.99" + b"-" * 59, b"15.99", rest=b"-" * 59),
    # The - ends the number, so the program needs nothing more from an open pipe.
    "no-wait-past-the-number": (b"Penna 12-", result(b"Penna", b"9.60", status=33,
                                                     stdin="held-open")),
    "longest-price-text": penna(b"10." + b"0" * 60, b"8.00"),
    "price-text-too-long": (b"Penna 10." + b"0" * 61 + b"\n", failure(b"prezzo non valido")),
    # The limit counts the number's own characters: a dangling exponent is not one of them,
    "limit-with-dangling-exponent": penna(b"0" * 62 + b"1e", b"0.80"),
    "limit-with-dangling-exponent-and-sign": penna(b"0" * 62 + b"1e+ x", b"0.80", rest=b" x"),
    "limit-exponent-digits-count": penna(b"0" * 60 + b"1e1", b"8.00"),
    "limit-passed-by-exponent-digit": (b"Penna " + b"0" * 61 + b"1e1\n",
                                       failure(b"prezzo non valido")),
    "limit-then-huge": (b"Penna " + b"1" * 63 + b"e\n", failure(b"prezzo fuori intervallo")),
    # An exponent's sign, followed by digits, is one of the number's characters.
    "limit-exponent-sign-counts": penna(b"0" * 59 + b"1e+1", b"8.00"),
    "limit-passed-by-exponent-sign": (b"Penna " + b"0" * 59 + b"1e+12\n",
                                      failure(b"prezzo non valido")),
    # and a refused number is still read to its end, however long: a count that wrapped
    # would take the last digit for the whole price.
    "too-long-read-to-its-end": (b"Penna " + b"1" * 64 + b" resto\n",
                                 failure(b"prezzo non valido", rest=b" resto\n")),
    "price-of-257-digits": (b"Penna " + b"0" * 256 + b"1 resto\n",
                            failure(b"prezzo non valido", rest=b" resto\n")),
    "price-of-65537-digits": (b"Penna " + b"0" * 65536 + b"1 resto\n",
                              failure(b"prezzo non valido", rest=b" resto\n")),
    # So is the count kept where a dangling exponent starts, which it falls back to.
    "price-of-257-digits-and-dangling-exponent": (
        b"Penna " + b"0" * 256 + b"1e resto\n", failure(b"prezzo non valido", rest=b" resto\n")),
    "price-of-65537-digits-and-dangling-exponent": (
        b"Penna " + b"0" * 65536 + b"1e resto\n",
        failure(b"prezzo non valido", rest=b" resto\n")),
    # 2^32 characters, which would wrap a 32-bit count back to none.
    "price-of-4-gib-zeros": ((b"Penna ", Repeated(b"0" * 2**20, 2**12), b"\n"),
                             failure(b"prezzo non valido", long=True)),
    "price-of-4-gib-zeros-then-a-digit": ((b"Penna ", Repeated(b"0" * 2**20, 2**12), b"5\n"),
                                          failure(b"prezzo non valido", long=True)),
    # Past the 64 bytes kept, characters are still read to the number's end.
    "price-of-70-characters": (b"Penna " + b"1" * 70 + b"\n", failure(b"prezzo non valido")),
    "refused-sign-leaves-the-rest": (b"Penna -x\n", failure(b"prezzo non valido", rest=b"x\n")),
    "refused-point-leaves-the-exponent": (b"Penna .e5\n",
                                          failure(b"prezzo non valido", rest=b"e5\n")),
    "refused-second-point": (b"Penna ..5\n", failure(b"prezzo non valido", rest=b".5\n")),
    "refused-second-sign": (b"Penna +-5\n", failure(b"prezzo non valido", rest=b"-5\n")),
    # The neighbours of the characters a number is made of end it.
    "slash-ends-the-number": penna(b"5/2", b"4.00", rest=b"/2"),
    "colon-ends-the-number": penna(b"5:2", b"4.00", rest=b":2"),
    "d-is-no-exponent": penna(b"5d1", b"4.00", rest=b"d1"),
    "f-is-no-exponent": penna(b"5F1", b"4.00", rest=b"F1"),
    "capital-exponent": penna(b"5E1", b"40.00"),
    "star-is-no-sign": (b"Penna *5\n", failure(b"prezzo non valido", rest=b"*5\n")),
    "slash-is-no-digit": (b"Penna /5\n", failure(b"prezzo non valido", rest=b"/5\n")),
    "colon-is-no-digit": (b"Penna :5\n", failure(b"prezzo non valido", rest=b":5\n")),
    "comma-is-no-point": (b"Penna ,5\n", failure(b"prezzo non valido", rest=b",5\n")),
    # A number that ends at a comma is taken as far as it goes, with a word that says so,
    # quoting the number's own text.
    "comma-after-cents": penna(b"19,99", b"15.20", rest=b",99", err=comma(b"19")),
    "comma-then-words": penna(b"2,50 euro", b"1.60", rest=b",50 euro", err=comma(b"2")),
    "comma-after-negative": penna(b"-5,5", b"-4.00", rest=b",5", err=comma(b"-5")),
    "comma-after-exponent": penna(b"+7.5e1,0", b"60.00", rest=b",0", err=comma(b"+7.5e1")),
    "comma-after-exponent-sign-and-digit": penna(b"1e+1,5", b"8.00", rest=b",5",
                                                 err=comma(b"1e+1")),
    # The warning quotes the number as typed, however long its exponent.
    "comma-after-exponent-beyond-an-int": penna(b"0.01e-2147483647,5", b"0.00", rest=b",5",
                                                err=comma(b"0.01e-2147483647")),
    "comma-after-dangling-exponent": penna(b"7e,5", b"5.60", rest=b",5", err=comma(b"7")),
    "comma-after-dangling-exponent-sign": penna(b"7e+,5", b"5.60", rest=b",5",
                                                err=comma(b"7")),
    "comma-after-longest-price-text": penna(b"1." + b"0" * 61 + b",5", b"0.80", rest=b",5",
                                            err=comma(b"1." + b"0" * 61)),
    # A comma further on did not end the number.
    "comma-after-a-space": penna(b"19.99 ,5", b"15.99", rest=b" ,5"),
    "comma-after-whole-number-and-space": penna(b"19 ,99", b"15.20", rest=b" ,99"),
    "comma-after-out-of-range": (b"Penna 1e39,5\n",
                                 failure(b"prezzo fuori intervallo", rest=b",5\n")),
    "comma-after-too-long": (b"Penna " + b"1" * 64 + b",5\n",
                             failure(b"prezzo non valido", rest=b",5\n")),
    "comma-and-truncation": (LONG + b"X 19,99\n",
                             result(LONG, b"15.20", status=40, err=TRUNCATED + comma(b"19"))),
    # Byte 0xFF is a byte like any other, never the end of the input.
    "byte-ff-for-price": (b"Penna \xff\n", failure(b"prezzo non valido")),
    "byte-ff-in-description": (b"\xff\xff 10\n", result(b"\xff\xff", b"8.00", status=33)),
    "byte-ff-after-the-number-left-unread": penna(b"10\xff", b"8.00", rest=b"\xff"),
    "negative-largest-price": penna(b"-" + LARGEST, b"-" + LARGEST_DISCOUNTED, status=65,
                                    platform_digits=True),
    # The longest line there is: a description cut to 27 bytes and a price field of 42.
    "longest-line": (LONG + b"X -" + LARGEST + b"\n", result(
        LONG, b"-" + LARGEST_DISCOUNTED, status=72, err=TRUNCATED, platform_digits=True)),
    "negative-past-largest-price": (b"Penna -1.70141186e37\n", failure(b"prezzo fuori intervallo")),

    "description-of-20": (b"Portapenne_metallico 10\n",
                          result(b"Portapenne_metallico", b"8.00", status=33)),
    "description-of-25": (b"Portapenne_metallico_nero 10\n",
                          result(b"Portapenne_metallico_nero", b"8.00", status=38)),
    "description-of-27": (LONG + b" 10\n", result(LONG, b"8.00", status=40)),
    "description-of-28": (LONG + b"X 10\n", result(LONG, b"8.00", status=40, err=TRUNCATED)),
    # Nothing is cut from 27 bytes, whatever the last of them.
    "description-of-27-ending-in-a-lead-byte": (b"a" * 26 + b"\xc3 10\n", result(
        b"a" * 26 + b"\xc3", b"8.00", status=40)),
    # The warning is for a line written: none for a price refused, or a line that fails.
    "truncation-and-out-of-range": (LONG + b"X 1e38\n", failure(b"prezzo fuori intervallo")),
    "truncation-and-disk-full": (LONG + b"X 10\n", dict(
        stdout="full", status=255, err=TRUNCATED + b"sconto: errore di scrittura\n")),
    # Were the tail of the word taken as the price, this would print 98.40.
    "long-description-tail-is-not-the-price": (LONG + b"123 10\n",
                                               result(LONG, b"8.00", status=40, err=TRUNCATED)),
    "very-long-description": (b"x" * 100000 + b" 10\n",
                              result(b"x" * 27, b"8.00", status=40, err=TRUNCATED)),
    # A cut never splits a letter: 13 whole è (26 bytes), not 13 and a lone lead byte,
    "cut-inside-a-letter": (E_GRAVE * 15 + b" 10\n",
                            result(E_GRAVE * 13, b"8.00", status=39, err=TRUNCATED)),
    # and a cut that falls between two letters keeps all 27 bytes.
    "cut-between-letters": (b"x" + E_GRAVE * 14 + b" 10\n",
                            result(b"x" + E_GRAVE * 13, b"8.00", status=40, err=TRUNCATED)),
    # Only a cut moves: a shorter word that ends inside a letter is printed as it was typed.
    "short-description-ending-in-a-lead-byte": (b"Caff\xc3 10\n",
                                                result(b"Caff\xc3", b"8.00", status=33)),
    # A NUL byte is kept as read, and ends what is printed, as for any C string.
    "nul-in-description": (b"Pen\0na 10\n", result(b"Pen", b"8.00", status=33)),
    "nul-before-the-cut": (E_GRAVE + b"\0" + b"a" * 24 + b"\x80 10\n",
                           result(E_GRAVE, b"8.00", status=33, err=TRUNCATED)),
    # The warning is for the description read, even where what is printed of it is empty.
    "nul-then-a-cut": (b"\0" + LONG + b" 10\n", result(b"", b"8.00", status=33, err=TRUNCATED)),
    # Control characters that are not white space are part of the word.
    "backspace-in-description": (b"Pen\bna 10\n", result(b"Pen\bna", b"8.00", status=33)),
    "shift-out-in-description": (b"Pen\x0ena 10\n", result(b"Pen\x0ena", b"8.00", status=33)),
    "unit-separator-in-description": (b"Pen\x1fna 10\n", result(b"Pen\x1fna", b"8.00", status=33)),
    "control-character-starts-the-description": (b"\x01Penna 10\n",
                                                 result(b"\x01Penna", b"8.00", status=33)),
    "control-character-for-price": (b"Penna \b10\n", failure(b"prezzo non valido")),
    "padding-counts-bytes": (b"Caff" + E_GRAVE + b" 10\n",
                             result(b"Caff" + E_GRAVE, b"8.00", status=33)),
    # A Command Prompt set to show UTF-8 changes nothing of what sconto.exe writes.
    "accents-in-a-file-after-chcp-65001": (b"Caff" + E_GRAVE + b" 10\n", dict(
        result(b"Caff" + E_GRAVE, b"8.00", status=33), stdout="file-after-chcp-65001",
        windows=dict(result(b"Caff" + E_GRAVE, b"8.00", status=33),
                     stdout="file-after-chcp-65001", stdin="file"))),
    "percent-in-description": (b"%s%n%d 10\n", result(b"%s%n%d", b"8.00", status=33)),

    "separate-lines": (b"Penna\n10\n", result(b"Penna", b"8.00", status=33)),
    "blank-lines-and-tabs": (b"\n\n \tPenna\t\n\n\n  10", result(b"Penna", b"8.00", status=33)),
    "crlf-lines": (b"Penna\r\n10\r\n", result(b"Penna", b"8.00", status=33)),
    "crlf-lines-after-an-empty-line": (b"\r\nPenna 10\r\n", result(b"Penna", b"8.00", status=33)),
    "form-feed-before-the-description": (b"\fPenna 10\n", result(b"Penna", b"8.00", status=33)),
    "locale-does-not-matter": (b"Penna 12,50\n", dict(
        result(b"Penna", b"9.60", status=33, err=comma(b"12")),
        env={"LC_ALL": "it_IT.UTF-8", "LANG": "it_IT.UTF-8"})),

    # A byte-order mark that starts the input is skipped; the same bytes anywhere else, or
    # a mark cut short, are part of the description.
    "mark": (MARK + b"Penna 10\n", result(b"Penna", b"8.00", status=33)),
    "mark-then-white-space": (MARK + b" \n\tPenna 10\n", result(b"Penna", b"8.00", status=33)),
    "mark-not-counted": (MARK + LONG + b" 10\n", result(LONG, b"8.00", status=40)),
    "mark-after-white-space": (b" " + MARK + b"Penna 10\n",
                               result(MARK + b"Penna", b"8.00", status=33)),
    "mark-inside-the-description": (b"Pen" + MARK + b"na 10\n",
                                    result(b"Pen" + MARK + b"na", b"8.00", status=33)),
    "mark-after-the-description": (b"Penna" + MARK + b" 10\n",
                                   result(b"Penna" + MARK, b"8.00", status=33)),
    "mark-then-nul": (MARK + b"\0Penna 10\n", result(b"", b"8.00", status=33)),
    "mark-twice": (MARK + MARK + b"Penna 10\n", result(MARK + b"Penna", b"8.00", status=33)),
    "mark-as-description": (MARK + MARK + b" 10\n", result(MARK, b"8.00", status=33)),
    "mark-cut-after-two-bytes": (b"\xef\xbbPenna 10\n",
                                 result(b"\xef\xbbPenna", b"8.00", status=33)),
    "mark-cut-after-one-byte": (b"\xefPenna 10\n", result(b"\xefPenna", b"8.00", status=33)),
    "mark-cut-by-a-space": (b"\xef\xbb 10\n", result(b"\xef\xbb", b"8.00", status=33)),
    "mark-cut-by-a-lead-byte": (b"\xef\xef\xbb\xbf 10\n",
                                result(b"\xef\xef\xbb\xbf", b"8.00", status=33)),
    "mark-cut-by-a-higher-byte": (b"\xef\xbb\xc0 10\n",
                                  result(b"\xef\xbb\xc0", b"8.00", status=33)),
    "mark-cut-by-its-last-byte": (b"\xef\xbf\xbd 10\n",
                                  result(b"\xef\xbf\xbd", b"8.00", status=33)),
    "mark-cut-counts-toward-the-cut": (b"\xef\xbb" + b"a" * 26 + b" 10\n",
                                       result(b"\xef\xbb" + b"a" * 25, b"8.00", status=40,
                                              err=TRUNCATED)),
    "mark-alone": (MARK, failure(b"descrizione mancante")),
    "mark-and-white-space-alone": (MARK + b" \n", failure(b"descrizione mancante")),
    "mark-cut-then-end": (b"\xef\xbb", failure(b"prezzo mancante")),
    "mark-then-a-price-alone": (MARK + b" 10\n", failure(b"prezzo mancante")),

    # A UTF-16 text, as Windows PowerShell 5.1 and Notepad write it, is named by its mark and
    # nothing more of it is read; FE or FF anywhere else, or either alone at the start, are
    # bytes of the description.
    "utf-16-little-endian": (b"\xff\xfe" + "Penna 19.99\r\n".encode("utf-16-le"), failure(
        b"testo in UTF-16, salvare il file come UTF-8",
        rest="Penna 19.99\r\n".encode("utf-16-le"))),
    "utf-16-big-endian": (b"\xfe\xff" + "Penna 19.99\r\n".encode("utf-16-be"),
                          failure(b"testo in UTF-16, salvare il file come UTF-8")),
    "ff-then-another-byte": (b"\xffa 10\n", result(b"\xffa", b"8.00", status=33)),
    "fe-then-another-byte": (b"\xfea 10\n", result(b"\xfea", b"8.00", status=33)),
    "fe-twice": (b"\xfe\xfe 10\n", result(b"\xfe\xfe", b"8.00", status=33)),
    "ff-then-white-space": (b"\xff 10\n", result(b"\xff", b"8.00", status=33)),
    "ff-alone": (b"\xff", failure(b"prezzo mancante")),
    "ff-then-a-line-break": (b"\xff\n10\n", result(b"\xff", b"8.00", status=33)),
    # The byte after FF is given back as it was read: a terminal's end of the input too, which
    # ends the input although the terminal has more to give.
    "ff-then-end-typed-on-a-terminal": (b"\xff\x04\x04a 10\n",
                                        failure(b"prezzo mancante", stdin="terminal")),
    "ff-counts-toward-the-cut": (b"\xff" + b"a" * 27 + b" 10\n",
                                 result(b"\xff" + b"a" * 26, b"8.00", status=40, err=TRUNCATED)),
    # The two bytes below them, which differ in the same bit, are no mark,
    "fd-then-fc": (b"\xfd\xfc 10\n", result(b"\xfd\xfc", b"8.00", status=33)),
    # nor are FF FE anywhere but at the very start.
    "utf-16-mark-after-white-space": (b" \xff\xfe 10\n", result(b"\xff\xfe", b"8.00", status=33)),
    "utf-16-mark-after-utf-8-mark": (MARK + b"\xff\xfe 10\n",
                                     result(b"\xff\xfe", b"8.00", status=33)),
    "utf-16-mark-inside-the-description": (b"Penna\xfe\xff 10\n",
                                           result(b"Penna\xfe\xff", b"8.00", status=33)),

    "vertical-tab-and-form-feed": (b"\vPenna\f10", result(b"Penna", b"8.00", status=33)),
    "empty-input": (b"", failure(b"descrizione mancante")),
    "only-white-space": (b" \n\t\n", failure(b"descrizione mancante")),
    "no-price": (b"Penna", failure(b"prezzo mancante")),
    "no-price-after-blank-lines": (b"Penna \n\n  \n", failure(b"prezzo mancante")),
    "long-description-then-nothing": (LONG + b"XYZ", failure(b"prezzo mancante")),
    "two-word-description": (b"Vetro infrangibile 10\n", failure(b"prezzo non valido")),
    "word-for-price": (b"Penna infrangibile\n", failure(b"prezzo non valido")),
    "nan-is-not-a-price": (b"Penna nan\n", failure(b"prezzo non valido")),
    "inf-is-not-a-price": (b"Penna inf\n", failure(b"prezzo non valido")),
    "sign-alone": (b"Penna -\n", failure(b"prezzo non valido")),
    "stdin-is-a-directory": (b"", failure(b"errore di lettura", stdin="directory")),
    "stdin-write-only": (b"", failure(b"errore di lettura", stdin="write-only")),
    "stdin-closed": (b"", failure(b"errore di lettura", stdin="closed")),

    # On Windows, text-mode input ends at byte 0x1A, as at Ctrl-Z on its console.
    "byte-1a": (b"Penna\x1a 10\n", dict(result(b"Penna\x1a", b"8.00", status=33),
                                       windows=failure(b"prezzo mancante"))),

    # Input that stops arriving with an error partway: after the description, and after
    # the price's digits, whose end is then not known. Windows' pipes have no non-blocking
    # mode (Wine would wait for more), so there the input simply ends instead.
    "read-error-after-description": (b"Penna ", failure(
        b"errore di lettura", stdin="nonblocking-held-open",
        windows=failure(b"prezzo mancante"))),
    "read-error-inside-description": (b"Penna", failure(
        b"errore di lettura", stdin="nonblocking-held-open",
        windows=failure(b"prezzo mancante"))),
    "read-error-after-price-digits": (b"Penna 12", failure(
        b"errore di lettura", stdin="nonblocking-held-open",
        windows=result(b"Penna", b"9.60", status=33))),
    # After a refused price, the error is the reading's: the input may have held a price.
    "read-error-after-refused-price": (b"Penna -", failure(
        b"errore di lettura", stdin="nonblocking-held-open",
        windows=failure(b"prezzo non valido"))),
    "read-error-after-the-mark": (MARK, failure(
        b"errore di lettura", stdin="nonblocking-held-open",
        windows=failure(b"descrizione mancante"))),
    "read-error-after-a-cut-mark": (b"\xef\xbb", failure(
        b"errore di lettura", stdin="nonblocking-held-open",
        windows=failure(b"prezzo mancante"))),
    # Natively a closed pipe ends the program by SIGPIPE, as any other, with nothing said;
    # Windows has no such signal, and the write simply fails.
    "stdout-reader-gone": (b"Penna 10\n", dict(
        stdout="reader-gone", status=-signal.SIGPIPE, err=b"",
        windows=dict(stdout="reader-gone", status=255, err=b"sconto: errore di scrittura\n"))),
    "disk-full": (b"Penna 10\n", dict(
        stdout="full", status=255, err=b"sconto: errore di scrittura\n")),
    # The status is -1: a script sees 255 in sh, and -1 in cmd's %ERRORLEVEL%.
    "disk-full-status-in-a-script": (b"Penna 10\n", dict(
        stdout="full-in-a-script", out=b"255\n", status=0, err=b"sconto: errore di scrittura\n",
        windows=dict(stdout="full-in-a-script", out=b"-1\n", status=255,
                     err=b"sconto: errore di scrittura\n"))),
    # The failure is the write's, whatever ended the input.
    "disk-full-at-end-of-input": (b"Penna 10", dict(
        stdout="full", status=255, err=b"sconto: errore di scrittura\n")),
    "stdout-read-only": (b"Penna 10\n", dict(
        stdout="read-only", status=255, err=b"sconto: errore di scrittura\n")),
    "stdout-closed": (b"Penna 10\n", dict(
        stdout="closed", status=255, err=b"sconto: errore di scrittura\n")),
    # On a terminal, where each line is written as it ends, the warnings come before the line.
    "warnings-before-the-line-on-a-terminal": (LONG + b"X 19,99\n", dict(
        stdout="terminal", out=PROMPT + TRUNCATED + comma(b"19") + line(LONG, b"15.20"),
        status=40, err=b"")),
    # On a terminal the line is written within printf, so printf itself reports the failure.
    "terminal-hung-up": (b"Penna 10\n", dict(
        stdout="hung-up-terminal", status=255, err=b"sconto: errore di scrittura\n")),
    # The prompt finds the pipe full and is lost; the result line finds room and is written.
    # Windows' pipes have no non-blocking mode: under Wine the prompt waits for room and is kept.
    "prompt-lost-result-written": (b"Penna 10\n", dict(
        stdout="full-nonblocking-pipe", out=line(b"Penna", b"8.00"), status=33, err=b"",
        windows=dict(stdout="full-nonblocking-pipe", out=PROMPT + line(b"Penna", b"8.00"),
                     status=33, err=b""))),
}

# Bad input's status is 1 as a script sees it too: on Windows, cmd's %ERRORLEVEL% is the whole
# int that main returned, and 1 is the only failure there but a write's.
for name, typed, message in (
        ("utf-16", b"\xff\xfe" + "Penna 1\r\n".encode("utf-16-le"),
         b"testo in UTF-16, salvare il file come UTF-8"),
        ("no-description", b"", b"descrizione mancante"),
        ("no-price", b"Penna", b"prezzo mancante"),
        ("refused-price", b"Penna x\n", b"prezzo non valido"),
        ("price-out-of-range", b"Penna 1e39\n", b"prezzo fuori intervallo")):
    CASES[f"{name}-status-in-a-script"] = (typed, dict(
        stdout="status-in-a-script", out=b"1\n", status=0, err=b"sconto: " + message + b"\n",
        windows=dict(stdout="status-in-a-script", out=b"1\n", status=1,
                     err=b"sconto: " + message + b"\n")))

# The cut of a description longer than 27 bytes, against UTF-8 letters of each length: the
# 27 bytes read end in TAIL and are followed by DROPPED; KEPT of them are printed.
FILLER = b"a" * 27
CUTS = {
    "two-byte-letter-split": (b"\xc3", b"\xa8", 26),
    "two-byte-letter-whole": (b"\xc3\xa8", b"x", 27),
    "three-byte-letter-split-after-one": (b"\xe2", b"\x82\xac", 26),
    "three-byte-letter-split-after-two": (b"\xe2\x82", b"\xac", 25),
    "three-byte-letter-split-after-lowest-continuation": (b"\xe2\x80", b"\x94", 25),
    "three-byte-letter-whole": (b"\xe2\x82\xac", b"\xe2\x82\xac", 27),
    "three-byte-letter-lowest-split": (b"\xe0\xa0", b"\x80", 25),
    "three-byte-letter-highest-split": (b"\xef\xbf", b"\xbf", 25),
    "three-byte-letter-highest-whole": (b"\xef\xbf\xbd", b"x", 27),
    "four-byte-letter-split-after-one": (b"\xf0", b"\x9f\x98\x80", 26),
    "four-byte-letter-split-after-two": (b"\xf0\x9f", b"\x98\x80", 25),
    "four-byte-letter-split-after-three": (b"\xf0\x9f\x98", b"\x80", 24),
    "four-byte-letter-whole": (b"\xf0\x9f\x98\x80", b"x", 27),
    "four-byte-letter-highest-split": (b"\xf4\x8f\xbf", b"\xbf", 24),
    "two-byte-lead-lowest": (b"\xc2", b"\x80", 26),
    "two-byte-lead-highest": (b"\xdf\xbf", b"\x80", 27),
    # Bytes that lead no letter never move the cut,
    "c0-leads-nothing": (b"\xc0", b"\x80", 27),
    "c1-leads-nothing": (b"\xc1", b"\x80", 27),
    "f5-leads-nothing": (b"\xf5\x80\x80", b"\x80", 27),
    "ff-leads-nothing": (b"\xff", b"\x80", 27),
    "c0-after-a-lead": (b"\xe2\xc0", b"x", 27),
    "ascii-after-a-lead": (b"\xe2\x7f", b"x", 27),
    # nor do continuation bytes with no lead byte within three bytes of the cut,
    "continuation-bytes-alone": (b"\x80\x80\x80", b"\x80", 27),
    "nothing-but-continuation-bytes": (b"\x80" * 27, b"\x80", 27),
    "lead-four-bytes-back": (b"\xf0\x80\x80\x80", b"\x80", 27),
    "stray-continuation-after-a-letter": (b"\xc3\xa9", b"\x80", 27),
    # A lead byte whose letter never came is dropped all the same.
    "lead-byte-then-ascii": (b"\xc3", b"X", 26),
}
for name, (tail, dropped, kept) in CUTS.items():
    typed = (FILLER + tail)[-27:] if tail else FILLER
    CASES["cut-" + name] = (typed + dropped + b" 10\n",
                            result(typed[:kept], b"8.00", status=kept + 13, err=TRUNCATED))
# however many follow a lead byte.
CASES["cut-lead-and-thirty-continuation-bytes"] = (
    b"\xc3" + b"\x80" * 30 + b" 10\n",
    result(b"\xc3" + b"\x80" * 26, b"8.00", status=40, err=TRUNCATED))

# In a log of standard output and error together, a file or a pipe, each warning comes
# before the result line, as it does on a terminal.
for where in ("file", "pipe"):
    for name, typed, description, printed, status, warnings in (
            ("truncation", LONG + b"X 10\n", LONG, b"8.00", 40, TRUNCATED),
            ("comma", b"Penna 19,99\n", b"Penna", b"15.20", 33, comma(b"19")),
            ("truncation-and-comma", LONG + b"X 19,99\n", LONG, b"15.20", 40,
             TRUNCATED + comma(b"19"))):
        CASES[f"{name}-warning-before-the-line-in-a-{where}"] = (typed, dict(
            stdout=f"shared-{where}", out=PROMPT + warnings + line(description, printed),
            status=status, err=b""))

# Each white-space character ends a description, of 27 bytes or longer (a space does in
# description-of-27 and description-of-28).
for name, blank in (("tab", b"\t"), ("newline", b"\n"), ("vertical-tab", b"\v"),
                    ("form-feed", b"\f"), ("carriage-return", b"\r")):
    CASES[f"{name}-after-27-bytes"] = (LONG + blank + b"10\n", result(LONG, b"8.00", status=40))
    CASES[f"{name}-after-28-bytes"] = (LONG + b"X" + blank + b"10\n",
                                       result(LONG, b"8.00", status=40, err=TRUNCATED))


def frame_holds(out, description, status, digits):
    """The result line has the given description column, a price field of at least 10
    characters padded only on its right, a space and CRLF, and is status characters long;
    digits, unless True, are the prices it may print."""
    head = PROMPT + description.ljust(20) + b" "
    field = re.fullmatch(rb"(\S+)( *) \r\n", out[len(head):]) if out.startswith(head) else None
    if not field:
        return False
    number, padding = field.groups()
    return ((digits is True or number in digits)
            and len(number) + len(padding) == max(10, len(number))
            and len(out) - len(PROMPT) - 1 == status)


def read_to_end(fd):
    data = b""
    while chunk := os.read(fd, 65536):
        data += chunk
    return data


def syscall_of(pid):
    """The system call the process sleeps in, as its number and first argument, or None."""
    with open(f"/proc/{pid}/syscall") as syscall:
        fields = syscall.read().split()
    return tuple(fields[:2]) if len(fields) > 3 else None


def reading_stdin(case):
    """What syscall_of shows while the command sleeps in read(0, ...). The number is the
    processor's (or, behind an emulator, the emulator's host's), so it is learned rather than
    assumed: from the program itself, started the same way on an open, empty pipe, once its
    prompt is out, when the only thing left for it to do is read its input."""
    process = case.start(case.command, env=case.env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        prompt = b""
        while len(prompt) < len(PROMPT):
            ready, _, _ = select.select([process.stdout], [], [], case.left())
            chunk = os.read(process.stdout.fileno(), len(PROMPT)) if ready else b""
            if not chunk:
                raise TimeoutError("the program never wrote its prompt")
            prompt += chunk
        seen = None
        while True:
            now = syscall_of(process.pid)
            # Twice the same, on descriptor 0: not a passing call on the way to the read.
            if now and now == seen and now[1] == "0x0":
                return now
            if time.monotonic() > case.deadline:
                raise TimeoutError("the program never came to read its input")
            seen = now
            time.sleep(0.05)
    finally:
        process.kill()
        process.communicate()


def preloaded(env):
    """Whether the dynamic linker loads a library into the program before its own."""
    if env.get("LD_PRELOAD", "").strip() or env.get("LD_AUDIT", "").strip():
        return True
    try:
        with open("/etc/ld.so.preload") as preload:
            return bool(preload.read().split())
    except FileNotFoundError:
        return False


# How a mode sets up one of the program's streams: what it hands Popen, what it does once the
# program has started, and what it does once the program has ended: it closes what it opened
# and returns what it read there (the output, or the input left unread), if anything. A mode
# may also start the program by another command, which runs it.
Setup = collections.namedtuple("Setup", "popen started ended command",
                               defaults=(None, None, None))


def descriptor(stream, fd):
    return Setup({stream: fd}, ended=lambda process: os.close(fd))


def closed(fd, case):
    if preloaded(case.env):
        raise Skip("a library preloaded into the program could take the closed descriptor")
    return Setup({("stdin", "stdout")[fd]: None, "preexec_fn": lambda: os.close(fd)})


def piped(case, held_open=False):
    def started(process):
        try:
            for part in case.stdin if isinstance(case.stdin, tuple) else [case.stdin]:
                for _ in range(part.times if isinstance(part, Repeated) else 1):
                    process.stdin.write(part)
            process.stdin.flush()
            if not held_open:
                process.stdin.close()
        except BrokenPipeError:
            pass  # it stopped reading early: its output and status tell whether rightly
    return Setup(dict(stdin=subprocess.PIPE), started)


def regular_file(case):
    file = tempfile.TemporaryFile()
    file.write(case.stdin)
    file.seek(0)

    def ended(process):
        with file:
            return read_to_end(file.fileno())
    return Setup(dict(stdin=file), ended=ended)


def nonblocking_held_open(case):
    # The input is in the pipe, which then stays open with nothing more: the next read
    # fails at once rather than waits.
    reader, writer = os.pipe()
    os.write(writer, case.stdin)
    os.set_blocking(reader, False)

    def ended(process):
        os.close(reader)
        os.close(writer)
    return Setup(dict(stdin=reader), ended=ended)


def typed_on_terminal(case):
    """The input typed on a terminal in its usual, canonical mode, where byte 04 (Ctrl-D)
    ends a line without a line break, or, at the start of one, makes that read find the end
    of the input: a terminal goes on giving input after such an end, as no pipe or file does."""
    if case.windows:
        raise Skip("Wine makes a console of a terminal, where Ctrl-D is no end of the input")
    controller, terminal = pseudo_terminal()
    os.write(controller, case.stdin)

    def ended(process):
        os.close(terminal)
        os.close(controller)
    return Setup(dict(stdin=terminal), ended=ended)


STDIN_MODES = {
    "pipe": piped,  # the input written, then the pipe closed; a tuple of parts, in turn
    "file": regular_file,  # where the expectation has a rest
    # The input is written but its pipe stays open until the program ends.
    "held-open": lambda case: piped(case, held_open=True),
    "nonblocking-held-open": nonblocking_held_open,
    "directory": lambda case: descriptor("stdin", os.open("/", os.O_RDONLY)),
    "write-only": lambda case: descriptor("stdin", os.open(os.devnull, os.O_WRONLY)),
    "closed": lambda case: closed(0, case),
    "terminal": typed_on_terminal,
}


def reader_gone(case):
    reader, writer = os.pipe()
    os.close(reader)
    return descriptor("stdout", writer)


def full_device(case):
    full = open("/dev/full", "wb")
    return Setup(dict(stdout=full), ended=lambda process: full.close())


def on_terminal(case):
    if case.windows:
        raise Skip("Wine draws a terminal's screen itself; console.py checks it there")
    # Standard output and error on one terminal, as a user sees them, in raw mode so that
    # what reaches it is what the program wrote.
    controller, terminal = pseudo_terminal(raw=True)
    shown = Reader(controller, case, "the terminal")

    def ended(process):
        os.close(terminal)  # the terminal's end: the controller's reads then end
        try:
            return shown.to_end()
        finally:
            shown.close()
    return Setup(dict(stdout=terminal, stderr=terminal), ended=ended)


def on_hung_up_terminal(case):
    controller, terminal = pseudo_terminal()
    # A terminal whose other side is gone: every write to it fails.
    os.close(controller)
    return descriptor("stdout", terminal)


def shared_file(case):
    log = tempfile.TemporaryFile()

    def ended(process):
        with log:
            log.seek(0)
            return log.read()
    return Setup(dict(stdout=log, stderr=subprocess.STDOUT), ended=ended)


def full_nonblocking_pipe(case):
    """The prompt's write meets a full pipe and fails; the pipe is then drained before the
    result line is written, which is the output. Under Wine, which /proc cannot see waiting
    for input, the pipe is drained a second on, of the filling alone, since the prompt may be
    written into the room that the draining makes."""
    if not case.windows and not os.path.exists("/proc/self/syscall"):
        raise Skip("/proc/PID/syscall is needed to see the program wait for input")
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    os.set_blocking(reader, False)
    filling = 0
    try:
        while True:
            filling += os.write(writer, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            filling += os.write(writer, b"x")
    except BlockingIOError:
        pass
    reading = None if case.windows else reading_stdin(case)

    def started(process):
        os.close(writer)
        if case.windows:
            time.sleep(1)
        while not case.windows and syscall_of(process.pid) != reading:
            if time.monotonic() > case.deadline:
                raise TimeoutError("the program never came to read its input")
            time.sleep(0.01)
        os.set_blocking(reader, True)
        left = filling
        while left:
            left -= len(os.read(reader, left))

    def ended(process):
        out = read_to_end(reader)
        os.close(reader)
        return out
    return Setup(dict(stdout=writer), started, ended)


def batch_file(case, folder, lines, *paths):
    """On Windows, cmd /c on a batch file in folder: lines(program, *paths) gives its lines,
    each path and the program by their Windows names."""
    *wine, program = case.command
    script = os.path.join(folder, "case.bat")
    program, script, *paths = case.windows_paths(wine, program, script, *paths)
    with open(os.path.join(folder, "case.bat"), "w", newline="\r\n") as batch:
        batch.write("".join(f"@{line}\n" for line in lines(program, *paths)))
    return wine + ["cmd", "/c", script]


def in_a_script(case, full):
    """The program run by a script with its standard output on a full device, or else thrown
    away; the script's own output is the status it saw: sh's $? natively, cmd's %ERRORLEVEL%
    on Windows, where a status is the whole int that main returned."""
    if not case.windows:
        device = "/dev/full" if full else "/dev/null"
        return Setup({}, ended=lambda process: process.stdout.read(),
                     command=["sh", "-c", f'"$@" >{device}; echo $?', "sh"] + case.command)
    folder = tempfile.TemporaryDirectory()
    command = batch_file(case, folder.name, lambda program, device: [
        f'"{program}" > {device if full else "NUL"}', "echo %ERRORLEVEL%"], "/dev/full")

    def ended(process):
        folder.cleanup()
        return process.stdout.read()
    return Setup({}, ended=ended, command=command)


def in_a_file_after_chcp(case):
    """Standard output to a file, all of which is out. On Windows a batch file on Wine's console
    runs chcp 65001, which makes the console show UTF-8, as README.txt tells, then the program
    with its input and output in files: what the file receives stays the same. (Wine takes the
    code page only on a console, and then still shows bytes as its own; chcp must say it took.)"""
    folder = tempfile.TemporaryDirectory()
    out = os.path.join(folder.name, "out.txt")

    def written():
        with open(out, "rb") as file, folder:
            return file.read()
    if not case.windows:
        fd = os.open(out, os.O_WRONLY | os.O_CREAT, 0o644)
        return Setup(dict(stdout=fd), ended=lambda process: os.close(fd) or written())
    typed = os.path.join(folder.name, "in.txt")
    with open(typed, "wb") as file:
        file.write(case.stdin)
    controller, terminal = pseudo_terminal()
    shown_on_console = Reader(controller, case, "Wine's console")
    command = batch_file(case, folder.name, lambda program, typed, out: [
        "chcp 65001 > NUL", f'"{program}" < "{typed}" > "{out}"', "set status=%ERRORLEVEL%",
        "chcp", "exit /b %status%"], typed, out)

    def ended(process):
        os.close(terminal)
        try:
            shown = shown_on_console.to_end()
        finally:
            shown_on_console.close()
        if b"65001" not in shown:
            raise RuntimeError(f"chcp 65001 did not take on Wine's console: {shown!r}")
        return written()
    return Setup(dict(stdin=terminal, stdout=terminal, stderr=terminal), ended=ended,
                 command=command)


STDOUT_MODES = {
    "pipe": lambda case: Setup(dict(stdout=subprocess.PIPE),
                               ended=lambda process: process.stdout.read()),
    "full": full_device,
    # A pipe whose reader has gone, as in sconto | head -c 0.
    "reader-gone": reader_gone,
    "read-only": lambda case: descriptor("stdout", os.open(os.devnull, os.O_RDONLY)),
    "closed": lambda case: closed(1, case),
    # Standard error on the terminal too: out is all the terminal shows.
    "terminal": on_terminal,
    "hung-up-terminal": on_hung_up_terminal,
    # The prompt is lost, and then the program waits for its input.
    "full-nonblocking-pipe": full_nonblocking_pipe,
    # Standard error on the same file or pipe, as in a log made with 2>&1: out is all it holds.
    "shared-file": shared_file,
    "shared-pipe": lambda case: Setup(dict(stdout=subprocess.PIPE, stderr=subprocess.STDOUT),
                                      ended=lambda process: process.stdout.read()),
    "full-in-a-script": lambda case: in_a_script(case, full=True),
    "status-in-a-script": lambda case: in_a_script(case, full=False),
    "file-after-chcp-65001": in_a_file_after_chcp,
}


# What an expectation may hold (CASES, above): any other key is a fault of the case, which fails.
KEYS = {"out", "err", "status", "rest", "stdin", "stdout", "env", "windows", "frame", "long"}


def run(name, command, case):
    typed, want = CASES[name]
    unknown = sorted({*want, *want.get("windows", {})} - KEYS)
    if unknown:
        print(f"the case has keys that no check reads: {', '.join(unknown)}")
        return 1
    wanted_locale = want.get("env", {}).get("LC_ALL")
    if wanted_locale:
        try:
            locale.setlocale(locale.LC_ALL, wanted_locale)
        except locale.Error:
            raise Skip(f"the locale {wanted_locale} is not installed") from None
    if want.get("long"):
        command = on_its_own(command, case)
    if case.windows:
        want = want.get("windows", want)
        want = dict(want, out=want.get("out", b"").replace(b"\n", b"\r\n"),
                    err=want["err"].replace(b"\n", b"\r\n"))
    case.stdin, case.command = typed, command
    case.env = dict(os.environ, **want.get("env", {}))
    # The output's first, as it drains a full pipe before the input is written.
    setups = [STDOUT_MODES[want.get("stdout", "pipe")](case),
              STDIN_MODES[want.get("stdin", "file" if "rest" in want else "pipe")](case)]
    streams = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for setup in reversed(setups):
        streams.update(setup.popen)
    process = case.start(next((s.command for s in setups if s.command), command), env=case.env,
                         **streams)
    for setup in setups:
        if setup.started:
            setup.started(process)
    # With the input kept open, the program must end without it: a wait here that the time
    # limit ended would mean it is still reading.
    status = process.wait()
    out, rest = (setup.ended(process) if setup.ended else None for setup in setups)
    err = process.stderr.read() if process.stderr else b""
    for stream in (process.stdin, process.stdout, process.stderr):
        # What is left of the input that a program which stopped reading early did not take.
        with contextlib.suppress(BrokenPipeError):
            if stream:
                stream.close()
    if case.timed_out:
        return 1

    faults = []
    frame = want.get("frame") if case.windows else None
    if frame and out is not None:
        if not frame_holds(out, *frame):
            faults.append(f"stdout: got {out!r}\n        want the frame of {want['out']!r}")
    elif out is not None and out != want["out"]:
        faults.append(f"stdout: got {out!r}\n        want {want['out']!r}")
    if err != want["err"]:
        faults.append(f"stderr: got {err!r}\n        want {want['err']!r}")
    if status != want["status"]:
        faults.append(f"status: got {status}, want {want['status']}")
    # msvcrt keeps what it read ahead: on Windows a file's unread rest is not checked.
    if rest is not None and not case.windows and rest != want["rest"]:
        faults.append(f"left unread: got {rest!r}\n        want {want['rest']!r}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def on_its_own(command, case):
    """The program alone, for a case that reads 4 GiB: only a 32-bit build's count could reach
    2^32, and only where the machine runs it itself, without an emulator, is the case quick
    enough: an i386 build on amd64, with the C library for i386 installed. Anywhere else the
    case is skipped."""
    program = command[-1]
    with open(program, "rb") as binary:
        header = binary.read(20)
    # A 32-bit ELF file, little-endian, for the 386.
    if header[:6] != b"\x7fELF\x01\x01" or header[18:20] != b"\x03\x00":
        raise Skip("the case reads 4 GiB, for a count that only a 32-bit build's could wrap; "
                   "it runs only on an i386 build")
    try:
        case.start([program], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL).wait(case.left())
    except OSError as error:
        raise Skip(f"the case reads 4 GiB, and this machine cannot run {program} itself, "
                   f"without an emulator: {error}") from None
    return [program]


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, lambda options: [
        name for name, (_, want) in CASES.items() if "--long" in options or not want.get("long")],
        run, flags=("--long",)))
