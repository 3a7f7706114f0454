// SPDX-License-Identifier: MIT
// sconto: asks for one item's description and price, takes 20 percent off the price
// and prints both as one fixed-width line; the exit status is that line's length.
#include <float.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <conio.h>
#include <stdlib.h>
#include <windows.h>
#endif

// Each step of the discount is rounded to float; wider intermediates would change the cents.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float");

int main()
{
#ifdef _WIN32
    // Double-clicked, sconto.exe is alone in a console window that closes as it ends: there,
    // and only there, its last line stays on screen until a key is pressed.
    {
        DWORD attached[2];
        DWORD mode;
        if (GetConsoleProcessList(attached, 2) == 1
            && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)
            && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
            (void)atexit([] {
                (void)fputs("Premere un tasto per chiudere la finestra.\n", stderr);
                (void)fflush(stderr);
                // A key typed ahead does not count: only one pressed after the message.
                (void)FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
                (void)_getch();
            });
    }
#endif
    char description[28];
    char first_dropped[2];
    char price_text[64]; // a price of up to 63 characters
    float price;
    float discount;

    (void)printf("Descrizione e prezzo: ");
    (void)fflush(stdout);
    // Only the result line decides the status: a prompt that could not be written is no failure.
    clearerr(stdout);

    if (scanf("%27s", description) != 1) {
        (void)fputs(ferror(stdin) ? "sconto: errore di lettura\n"
                                  : "sconto: descrizione mancante\n", stderr);
        return 1;
    }
    // The rest of a longer word is dropped, so the price is the word after it, never its tail.
    // Its first byte tells whether anything was dropped, however long the word.
    bool truncated = scanf("%1[^ \t\n\v\f\r]%*[^ \t\n\v\f\r]", first_dropped) == 1;
    if (truncated && (first_dropped[0] & 0xC0) == 0x80) {
        // The cut fell inside a UTF-8 letter: move it back before the letter's lead byte.
        size_t lead = strlen(description);
        while (lead > 0 && (description[lead - 1] & 0xC0) == 0x80)
            lead--;
        if (lead > 0 && (description[lead - 1] & 0xC0) == 0xC0)
            description[lead - 1] = '\0';
    }

    int c;
    do
        c = getchar();
    while (c == ' ' || (c >= '\t' && c <= '\r'));
    // The price is taken a character at a time, each only if it can continue the number:
    // a sign, digits, a point and fraction, then an exponent letter, its sign and digits.
    // No inf, nan or hexadecimal, whatever the C library would accept. The character that
    // ends the number is given back unread.
    size_t length = 0;
    size_t mantissa_digits = 0;
    size_t exponent_at = 0; // where the exponent letter stands; 0 while there is none
    size_t exponent_digits = 0;
    bool point = false;
    bool too_long = false;
    while (c != EOF) {
        bool digit = c >= '0' && c <= '9';
        bool exponent = c == 'e' || c == 'E';
        bool continues = digit
            || ((c == '+' || c == '-') && length == (exponent_at ? exponent_at + 1 : 0))
            || (c == '.' && !point && !exponent_at)
            || (exponent && mantissa_digits > 0 && !exponent_at);
        if (!continues)
            break;
        if (length == sizeof price_text - 1) {
            too_long = true;
            break;
        }
        if (exponent)
            exponent_at = length;
        else if (c == '.')
            point = true;
        else if (digit && exponent_at)
            ++exponent_digits;
        else if (digit)
            ++mantissa_digits;
        price_text[length++] = (char)c;
        c = getchar();
    }
    if (c != EOF)
        (void)ungetc(c, stdin);
    // An exponent letter with no digits after it is read but is not part of the number: "7e" is 7.
    if (exponent_at && !exponent_digits)
        length = exponent_at;
    price_text[length] = '\0';

    if (ferror(stdin)) {
        (void)fputs("sconto: errore di lettura\n", stderr);
        return 1;
    }
    if (length == 0 && c == EOF) {
        (void)fputs("sconto: prezzo mancante\n", stderr);
        return 1;
    }
    if (too_long || mantissa_digits == 0 || sscanf(price_text, "%f", &price) != 1) {
        (void)fputs("sconto: prezzo non valido\n", stderr);
        return 1;
    }

    discount = 20.0f * price / 100.0f;
    price = price - discount;
    // From about 1.7e37 the product overflows: an infinite or NaN result is no price.
    if (!(price >= -FLT_MAX && price <= FLT_MAX)) {
        (void)fputs("sconto: prezzo fuori intervallo\n", stderr);
        return 1;
    }

    if (truncated)
        (void)fputs("sconto: descrizione oltre 27 byte, troncata\n", stderr);
    int line_length = printf("%-20s %-10.2f \n", description, (double)price);
    if (line_length < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        (void)fputs("sconto: errore di scrittura\n", stderr);
        return -1;
    }
    return line_length;
}
