/* The public headers as a C program sees them: the records, the result
 * codes and the exports under their C names. */
#include <stddef.h>
#include <stdio.h>

#include "tavik.h"

int main(void) {
    G721State g;
    OkiState o;
    int16_t samples[4] = {0, 0, 0, 0};
    uint8_t bytes[2];
    uint32_t count = 0;
    TavikResult r;

    (void)g;
    (void)o;
    r = TavikIffToG721(&g, samples, 4, bytes, &count, 0, 1);
    if (r != TAVIK_OK || count != 2) {
        fprintf(stderr, "size query: result 0x%X count %u\n", (unsigned)r, (unsigned)count);
        return 1;
    }
    r = TavikIffToOki(&o, samples, 4, bytes, &count, 1);
    if (r != TAVIK_OK || count != 2 || bytes[0] != 0x08 || bytes[1] != 0x08) {
        fprintf(stderr, "OKI silence: result 0x%X count %u\n", (unsigned)r, (unsigned)count);
        return 1;
    }
    if (TAVIK_E_EXCEPTION != 0xAB67 || TAVIK_E_VB_EMPTY != 0xAB69 || offsetof(OkiState, hist) != 14) return 1;
    return 0;
}
