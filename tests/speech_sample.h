// Loads the bundled speech sample (IFF: 16-bit little-endian, 8000 Hz mono).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

inline std::vector<std::int16_t> LoadSpeechSample() {
    std::vector<std::int16_t> samples;
    if (std::FILE* f = std::fopen(TAVIK_SAMPLE_SPEECH, "rb")) {
        std::uint8_t b[2];
        while (std::fread(b, 1, 2, f) == 2) samples.push_back(static_cast<std::int16_t>(b[0] | (b[1] << 8)));
        std::fclose(f);
    }
    return samples;
}
