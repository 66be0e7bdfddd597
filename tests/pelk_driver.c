/* Stores one fax page through the sibling libraries and prints the result
 * code: the sibling tests run it in a process of its own, against a copy of
 * libtavik.so beside the sibling libraries under test. The page: 12 rows of
 * 1728 pixels, black where (x + y) % 9 == 0, padded layout, end of page. */
#include <stdio.h>
#include <string.h>

#include "tavik.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    static uint8_t rows[12 * 216];
    memset(rows, 0xFF, sizeof rows);
    for (unsigned y = 0; y < 12; ++y)
        for (unsigned x = 0; x < 1728; ++x)
            if ((x + y) % 9 == 0) rows[y * 216 + x / 8] &= (uint8_t) ~(0x80u >> (x % 8));
    const TavikResult r =
        TavikBmpToFax(rows, NULL, 12, 1728, 1, 1, 0, argv[1], TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_PELK, NULL);
    printf("0x%04X\n", (unsigned)r);
    return 0;
}
