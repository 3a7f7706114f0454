// SPDX-License-Identifier: MIT
// sconto: asks for one item's description and price, takes 20 percent off the price
// and prints both as one fixed-width line; the exit status is that line's length.
// It runs on two C libraries: glibc, and Windows' msvcrt.dll as sconto.exe.
#include <ctype.h>
#include <float.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <conio.h>
#include <stdlib.h>
// The console's calls are all it needs of windows.h: the rest makes each build a third slower.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

// Each step of the discount is rounded to float, or the cents change. A step computed in a
// wider type (x87) and then stored is rounded twice, which still gives the float result when
// that type has at least twice float's bits and two more.
static_assert(FLT_EVAL_METHOD == 0
                  || (FLT_EVAL_METHOD == 1 && DBL_MANT_DIG >= 2 * FLT_MANT_DIG + 2)
                  || (FLT_EVAL_METHOD == 2 && LDBL_MANT_DIG >= 2 * FLT_MANT_DIG + 2),
              "each step of the discount must round to float");

int main()
{
#ifdef _WIN32
    // msvcrt.dll buffers standard error when it is no console, which would put the warnings
    // after the result line in a log of both; each message goes out as it is written instead.
    (void)setvbuf(stderr, NULL, _IONBF, 0);
    // Double-clicked, sconto.exe is alone in a console window that closes as it ends: there,
    // and only there, its last line stays on screen until a key is pressed.
    {
        DWORD attached[2];
        DWORD mode;
        if (GetConsoleProcessList(attached, sizeof attached / sizeof attached[0]) == 1
            && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)
            && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)
            && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
            (void)atexit([] {
                // Standard error is the console here, which msvcrt.dll never buffers.
                (void)fputs("Premere un tasto per chiudere la finestra.\n", stderr);
                // A key typed ahead does not count: only one pressed after the message.
                (void)FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
                (void)_getch();
            });
    }
#endif
    (void)printf("Descrizione e prezzo: ");
    (void)fflush(stdout);
    // Only the result line decides the status: a prompt that could not be written is no failure.
    clearerr(stdout);

    // The whole word is read, so that the price is the word after it, never its tail;
    // only its first 27 bytes are kept.
    char description[28];
    size_t kept = 0;
    int c = getchar();
    // Windows PowerShell 5.1 and Notepad's "UTF-16" start a file with FF FE or FE FF, two
    // bytes that differ only in their lowest bit; read as bytes, nothing after them is an item.
    if (c >= 0xFE) {
        int next = getchar();
        if (next == (c ^ 1)) {
            (void)fputs("sconto: testo in UTF-16, salvare il file come UTF-8\n", stderr);
            return 1;
        }
        // Any other byte after FE or FF is the description's next one, read again.
        (void)ungetc(next, stdin);
    }
    // Notepad starts a UTF-8 file with a byte-order mark, which is no part of the description.
    // A mark cut short is bytes as typed: they start the description.
    const int mark[] = {0xEF, 0xBB, 0xBF};
    while (kept < 3 && c == mark[kept]) {
        description[kept++] = (char)c;
        c = getchar();
    }
    if (kept == 3)
        kept = 0;
    if (kept == 0) {
        while (isspace(c))
            c = getchar();
        if (c == EOF) {
            (void)fputs(ferror(stdin) ? "sconto: errore di lettura\n"
                                      : "sconto: descrizione mancante\n", stderr);
            return 1;
        }
    }
    bool truncated = false;
    while (c != EOF && !isspace(c)) {
        if (kept < sizeof description - 1)
            description[kept++] = (char)c;
        else
            truncated = true;
        c = getchar();
    }
    if (truncated) {
        // A UTF-8 letter is at most four bytes: when the last lead byte among the last three
        // kept announces more bytes than were kept of its letter, the cut moves back before it.
        for (size_t back = 1; back <= 3; back++) {
            unsigned char byte = (unsigned char)description[kept - back];
            if (byte >= 0x80 && byte <= 0xBF)
                continue;
            size_t announced = byte >= 0xF5 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3
                             : byte >= 0xC2 ? 2 : 1;
            if (announced > back)
                kept -= back;
            break;
        }
    }
    description[kept] = '\0';

    while (isspace(c))
        c = getchar();
    if (c == EOF) {
        (void)fputs(ferror(stdin) ? "sconto: errore di lettura\n"
                                  : "sconto: prezzo mancante\n", stderr);
        return 1;
    }
    // The price is read as far as it goes as a number, whatever else the C library would
    // take (inf, nan, hexadecimal): a sign, digits, a point and digits, then an exponent.
    // Its characters are kept up to the 64th, and a number of more than 63 characters is
    // refused; the count stops there, so that no length of input can make it wrap.
    char number[64];
    size_t length = 0;
    auto take = [&] {
        if (length < sizeof number)
            number[length++] = (char)c;
        c = getchar();
    };
    if (c == '+' || c == '-')
        take();
    bool has_digits = false;
    while (isdigit(c)) {
        has_digits = true;
        take();
    }
    if (c == '.') {
        take();
        while (isdigit(c)) {
            has_digits = true;
            take();
        }
    }
    // Where the C library is to stop reading the number: at its exponent's fifth digit past
    // its zeros, if it has one (see below).
    size_t cut = sizeof number;
    if (has_digits && (c == 'e' || c == 'E')) {
        size_t mantissa_length = length;
        take();
        if (c == '+' || c == '-')
            take();
        bool has_exponent_digits = false;
        while (c == '0') {
            has_exponent_digits = true;
            take();
        }
        cut = length + 4;
        while (isdigit(c)) {
            has_exponent_digits = true;
            take();
        }
        // A letter, and sign, with no digit after them are not the number's, yet they stay
        // read: one character of push-back cannot give back both. glibc would read "7e" as 7
        // anyway, but Windows' C runtime refuses it.
        if (!has_exponent_digits)
            length = mantissa_length;
    }
    // The character that ends the number is left for whoever reads the input next (at the
    // end of the input, c is EOF, which ungetc leaves alone).
    (void)ungetc(c, stdin);
    // After a read error the input may have held a price, whatever was read of it.
    if (ferror(stdin) || !has_digits || length >= sizeof number) {
        (void)fputs(ferror(stdin) ? "sconto: errore di lettura\n"
                                  : "sconto: prezzo non valido\n", stderr);
        return 1;
    }
    number[length] = '\0';
    // Windows' C runtime wraps an exponent near an int's range: 0.01e-2147483647 would be out
    // of range. In 63 characters the digits move the point by fewer than 62 places, so an
    // exponent of four digits past its zeros makes the price 0 or out of range whatever they
    // are, and a longer one does the same: the C library is given only its first four.
    char readable[sizeof number];
    memcpy(readable, number, sizeof readable);
    if (length > cut)
        readable[cut] = '\0';
    float price;
    // Both C libraries read every text that gets this far as a number.
    (void)sscanf(readable, "%f", &price);

    // Each step is stored to a float in memory, and so rounded to float, even where the
    // processor computes wider (i386's x87).
    volatile float product = 20.0f * price;
    volatile float discount = product / 100.0f;
    volatile float discounted = price - discount;
    // Past 1.70141173e37 in size, the largest float whose 20-fold is finite, the product
    // overflows, and the result with it: an infinite result is no price.
    if (!(discounted >= -FLT_MAX && discounted <= FLT_MAX)) {
        (void)fputs("sconto: prezzo fuori intervallo\n", stderr);
        return 1;
    }

    if (truncated)
        (void)fputs("sconto: descrizione oltre 27 byte, troncata\n", stderr);
    // c is still the character that ended the number: "19,99" is read as 19.
    if (c == ',')
        (void)fprintf(stderr, "sconto: la virgola non vale come punto decimale, letto %s\n",
                      number);
    int line_length = printf("%-20s %-10.2f \n", description, discounted);
    // The line is written within printf on a terminal, elsewhere by the flush: a failure in
    // either leaves the error flag set, the one sign of it that both C libraries give.
    (void)fflush(stdout);
    if (ferror(stdout)) {
        (void)fputs("sconto: errore di scrittura\n", stderr);
        return -1;
    }
    return line_length;
}
