/* A program built against the installed library only, as a user builds one:
 * with the flags of pkg-config or with CMake's find_package(tavik). It codes
 * a 1 kHz tone to G.721 and back and checks what the calls return. */
#include <math.h>
#include <stdio.h>
#include <tavik.h>

enum { kSamples = 800 };

int main(void) {
    static int16_t tone[kSamples];
    static int16_t decoded[kSamples];
    static uint8_t codes[kSamples / 2];
    G721State encoder;
    G721State decoder;
    uint32_t bytes = sizeof codes;
    uint32_t samples = kSamples;
    double signal = 0.0;
    double noise = 0.0;
    int i;
    for (i = 0; i < kSamples; ++i) tone[i] = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 1000.0 * i / 8000.0));

    if (TavikIffToG721(NULL, tone, kSamples, codes, &bytes, 0, 1) != TAVIK_E_NULL_POINTER) {
        fputs("consumer: a null state was not refused\n", stderr);
        return 1;
    }
    bytes = 0;
    if (TavikIffToG721(&encoder, tone, kSamples, NULL, &bytes, 0, 1) != TAVIK_OK || bytes != kSamples / 2) {
        fprintf(stderr, "consumer: size query gave %u bytes\n", (unsigned)bytes);
        return 1;
    }
    if (TavikIffToG721(&encoder, tone, kSamples, codes, &bytes, 0, 1) != TAVIK_OK ||
        TavikG721ToIff(&decoder, codes, (int32_t)bytes, decoded, &samples, 0, 1) != TAVIK_OK || samples != kSamples) {
        fputs("consumer: the G.721 round trip failed\n", stderr);
        return 1;
    }
    /* After the coder's start-up, the tone comes back within 15 dB. */
    for (i = 200; i < kSamples; ++i) {
        signal += (double)tone[i] * tone[i];
        noise += (double)(tone[i] - decoded[i]) * (tone[i] - decoded[i]);
    }
    if (noise * 31.6 > signal) {
        fprintf(stderr, "consumer: SNR %.1f dB\n", 10.0 * log10(signal / (noise > 0 ? noise : 1)));
        return 1;
    }
    printf("consumer: %u samples, %u bytes of G.721, SNR %.1f dB\n", (unsigned)samples, (unsigned)bytes,
           10.0 * log10(signal / (noise > 0 ? noise : 1)));
    return 0;
}
