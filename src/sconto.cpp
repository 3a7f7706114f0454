// sconto: asks for one item's description and price, takes 20 percent off the price
// and prints both as one fixed-width line; the exit status is that line's length.
#include <float.h>
#include <stdio.h>
#include <string.h>

// Each step of the discount is rounded to float; wider intermediates would change the cents.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float");

int main()
{
    char description[28];
    char price_text[65];
    float price;
    float discount;

    (void)printf("Descrizione e prezzo: ");
    (void)fflush(stdout);

    if (scanf("%27s", description) != 1) {
        (void)fputs("sconto: descrizione mancante\n", stderr);
        return 1;
    }
    // The rest of a longer word is dropped, so the price is the word after it, never its tail.
    int dropped = 0;
    (void)scanf("%*[^ \t\n\v\f\r]%n", &dropped);

    // Only what a decimal price can be made of is read: no inf, nan or hexadecimal, whatever
    // the C library would accept. A text that fills all 64 places may have been cut short.
    int matched = scanf(" %64[-+.0-9eE]", price_text);
    // msvcrt.dll reports input that ends in white space as no match rather than as EOF.
    if (matched == EOF || (matched == 0 && feof(stdin))) {
        (void)fputs("sconto: prezzo mancante\n", stderr);
        return 1;
    }
    bool valid = matched == 1 && strlen(price_text) < 64;
    if (valid) {
        // The number ends where it cannot go on: "12-3" is 12 and "5e" is 5.
        char *end = price_text + (price_text[0] == '+' || price_text[0] == '-');
        size_t whole = strspn(end, "0123456789");
        end += whole;
        size_t fraction = 0;
        if (*end == '.') {
            fraction = strspn(end + 1, "0123456789");
            end += 1 + fraction;
        }
        if (*end == 'e' || *end == 'E') {
            char *exponent = end + 1 + (end[1] == '+' || end[1] == '-');
            size_t digits = strspn(exponent, "0123456789");
            if (digits > 0)
                end = exponent + digits;
        }
        *end = '\0';
        // A number has at least one digit, whichever C runtime converts it.
        valid = whole + fraction > 0 && sscanf(price_text, "%f", &price) == 1;
    }
    if (!valid) {
        (void)fputs("sconto: prezzo non valido\n", stderr);
        return 1;
    }

    discount = 20.0f * price / 100.0f;
    price = price - discount;

    if (dropped > 0)
        (void)fputs("sconto: descrizione troncata a 27 caratteri\n", stderr);
    int length = printf("%-20s %-10.2f \n", description, (double)price);
    if (length < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        (void)fputs("sconto: errore di scrittura\n", stderr);
        return -1;
    }
    return length;
}
