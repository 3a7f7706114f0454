/* SPDX-License-Identifier: MIT */
/* The floor sconto is measured against: the same dialogue in plain C on the same stdio,
   with no checks at all. */
#include <stdio.h>

int main(void)
{
    char description[28];
    float price, discount;

    printf("Descrizione e prezzo: ");
    fflush(stdout);
    scanf("%27s %f", description, &price);
    discount = 20.0f * price / 100.0f;
    price = price - discount;
    return printf("%-20s %-10.2f \n", description, price);
}
