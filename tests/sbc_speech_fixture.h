// Speech and its SBC stream for the tests of the SBC file pipelines: the
// bundled sample repeated to any length, coded by the coder's own calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "speech_sample.h"
#include "tavik.h"
#include "wav_fixture.h"

namespace tavik::sbctest {

// `n` samples of speech, the sample repeated as needed.
inline std::vector<std::int16_t> Speech(std::size_t n) {
    static const std::vector<std::int16_t> sample = LoadSpeechSample();
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = sample.empty() ? static_cast<std::int16_t>(i * 31) : sample[i % sample.size()];
    return s;
}

// The SBC stream of `iff` as the coder's own calls give it: a first call on
// the 240 priming samples, one middle call on every whole pair, a last call.
inline std::vector<std::uint16_t> Encode(std::vector<std::int16_t> iff) {
    SbcEncoderState st{};
    std::vector<std::uint16_t> sbc;
    std::vector<std::uint16_t> out(((iff.size() >> 8) + 2) * 36 + 72);
    const auto call = [&](std::int16_t* in, std::uint32_t n, std::uint8_t mode) {
        auto c = static_cast<std::uint32_t>(out.size());
        EXPECT_EQ(TavikIffToSbc(&st, in, n, out.data(), &c, mode), TAVIK_OK);
        sbc.insert(sbc.end(), out.begin(), out.begin() + c);
    };
    const auto whole = static_cast<std::uint32_t>((iff.size() - 240) / 256 * 256);
    call(iff.data(), 240, TAVIK_SBC_MODE_FIRST);
    if (whole > 0) call(iff.data() + 240, whole, TAVIK_SBC_MODE_MIDDLE);
    call(iff.data() + 240 + whole, static_cast<std::uint32_t>(iff.size() - 240 - whole), TAVIK_SBC_MODE_LAST);
    return sbc;
}

// Voice blocks of an SBC stream in the layout `pad` asks for.
inline wavtest::Bytes Pack(const std::vector<std::uint16_t>& sbc, std::uint8_t pad) {
    std::uint32_t n = 0;
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), nullptr, &n, pad), TAVIK_OK);
    wavtest::Bytes vb(n);
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), vb.data(), &n, pad), TAVIK_OK);
    return vb;
}

}  // namespace tavik::sbctest
