// WAV files of speech that libsndfile writes (8000 to 48000 Hz, mono and stereo, 8 and
// 16 bits, mu-law and A-law) go to voice blocks and back to a WAV that
// libsndfile reads as 8000 Hz 16-bit mono, at the signal-to-noise ratio of
// a plain SBC round trip of the same IFF.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../speech_sample.h"
#include "../wav_fixture.h"
#include "tavik.h"

namespace tavik {
namespace {

using namespace wavtest;

// The bundled speech at `rate`, linearly interpolated from its 8000 Hz; the
// second channel is the first at three quarters.
std::vector<std::int16_t> Speech(std::size_t frames, int channels, int rate) {
    // Loaded on the first call and shared by later ones. If the sample is empty, the loop below
    // does not run and the result is silence of the full length.
    static const std::vector<std::int16_t> speech = LoadSpeechSample();
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames && !speech.empty(); ++i) {
        // At 16000 Hz, frame 3 gives 3 * 8000 / 16000 = 1.5, halfway between speech[1] and
        // speech[2].
        const double at = double(i) * 8000 / rate;
        // The remainder by size - 1 keeps k + 1 inside the vector and repeats the speech when more
        // is asked for than it holds.
        const auto k = static_cast<std::size_t>(at) % (speech.size() - 1);
        const double v = speech[k] + (at - std::floor(at)) * (speech[k + 1] - speech[k]);
        for (int c = 0; c < channels; ++c) s[i * channels + c] = static_cast<std::int16_t>(c == 0 ? v : 0.75 * v);
    }
    return s;
}

// The best SNR in dB of `test` against `ref` over lags 0..32 of `ref` (the
// coder gives its input 15 samples early).
double Snr(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& test) {
    double best = -1e9;
    // With lag 15, test[0] is set against ref[15], so output that comes early by that much lines
    // up again.
    for (std::size_t lag = 0; lag <= 32; ++lag) {
        double signal = 0, noise = 0;
        for (std::size_t i = 0; i + lag < ref.size() && i < test.size(); ++i) {
            const double d = double(test[i]) - ref[i + lag];
            signal += double(ref[i + lag]) * ref[i + lag];
            noise += d * d;
        }
        // The floor of 1.0 avoids a division by zero when both signals match exactly. A silent
        // reference gives minus infinity, so best stays at -1e9.
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    return best;
}

// The SBC round trip of `iff` with the coder's own calls.
std::vector<std::int16_t> SbcRoundTrip(std::vector<std::int16_t> iff) {
    SbcEncoderState enc{};
    // Room in 16-bit words: 16000 samples give (62 + 4) * 36 = 2376.
    std::vector<std::uint16_t> sbc(((iff.size() >> 8) + 4) * 36);
    // The first call takes 240 samples plus whole groups of 256, and the last call takes the 0 to
    // 255 left over. For 16000 samples that is 240 + 61 * 256 = 15856, then 144. The input must
    // hold at least 240 samples, or the unsigned subtraction wraps.
    const auto whole = static_cast<std::uint32_t>(240 + (iff.size() - 240) / 256 * 256);
    std::uint32_t first = static_cast<std::uint32_t>(sbc.size());
    EXPECT_EQ(TavikIffToSbc(&enc, iff.data(), whole, sbc.data(), &first, TAVIK_SBC_MODE_FIRST), TAVIK_OK);
    // The count goes in as the room and comes back as the words written, so the second call gets
    // what is left and writes straight after the first. Both calls share enc, which carries the
    // coder's state across the split.
    std::uint32_t last = static_cast<std::uint32_t>(sbc.size() - first);
    EXPECT_EQ(TavikIffToSbc(&enc, iff.data() + whole, static_cast<std::uint32_t>(iff.size() - whole),
                            sbc.data() + first, &last, TAVIK_SBC_MODE_LAST),
              TAVIK_OK);
    SbcDecoderState dec{};
    std::uint32_t n = 0;
    // Called without an output buffer to get the sample count in n, which sizes the buffer for the
    // real decode.
    EXPECT_EQ(TavikSbcToIff(&dec, sbc.data(), first + last, nullptr, &n, TAVIK_SBC_MODE_WHOLE), TAVIK_OK);
    std::vector<std::int16_t> out(n);
    EXPECT_EQ(TavikSbcToIff(&dec, sbc.data(), first + last, out.data(), &n, TAVIK_SBC_MODE_WHOLE), TAVIK_OK);
    out.resize(n);
    return out;
}

struct Layout {
    int rate;
    int channels;
    int format;
};

TEST(VbWavPeer, LibsndfileWavToVoiceBlocksAndBackKeepsTheCodecsSnr) {
    ScratchDir dir;
    const Layout layouts[] = {
        {8000, 1, SF_FORMAT_PCM_16},  {11025, 2, SF_FORMAT_PCM_U8}, {16000, 2, SF_FORMAT_PCM_16},
        {22050, 1, SF_FORMAT_ULAW},   {32000, 1, SF_FORMAT_ALAW},   {44100, 2, SF_FORMAT_PCM_16},
        {48000, 1, SF_FORMAT_PCM_U8},
    };
    for (const Layout& l : layouts) {
        for (const std::uint8_t pad : {0, 1}) {
            // pad is widened to int because a uint8_t would be streamed as a character.
            SCOPED_TRACE(testing::Message() << l.rate << " Hz, " << l.channels << " channels, format 0x" << std::hex
                                            << l.format << ", pad " << int{pad});
            const std::string in = dir / "in.wav", vbk = dir / "x.vbk", out = dir / "out.wav", ref = dir / "ref.iff";
            SF_INFO info{};
            info.samplerate = l.rate;
            info.channels = l.channels;
            info.format = SF_FORMAT_WAV | l.format;
            const std::vector<std::int16_t> signal = Speech(static_cast<std::size_t>(l.rate * 2), l.channels, l.rate);
            SNDFILE* w = sf_open(in.c_str(), SFM_WRITE, &info);
            ASSERT_NE(w, nullptr);
            // sf_writef_short counts frames, not single samples, so the expected value does not
            // depend on the channel count.
            ASSERT_EQ(sf_writef_short(w, signal.data(), info.frames = l.rate * 2), l.rate * 2);
            ASSERT_EQ(sf_close(w), 0);

            // This IFF is the reference for both SNR figures, so loss from the rate change or the
            // 8-bit and companded sources counts against neither.
            ASSERT_EQ(TavikWavToIff(in.c_str(), ref.c_str(), 0, 0), TAVIK_OK);
            const std::vector<std::int16_t> iff = ToSamples(ReadBytes(ref));
            // The same pad value must go to both calls, as it is part of how the blocks are
            // written and read.
            ASSERT_EQ(TavikWavToVoiceblk(in.c_str(), vbk.c_str(), 0, 0, pad), TAVIK_OK);
            ASSERT_EQ(TavikVoiceblkToWav(vbk.c_str(), out.c_str(), pad, 0, 0), TAVIK_OK);

            SF_INFO got{};
            SNDFILE* r = sf_open(out.c_str(), SFM_READ, &got);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(got.samplerate, 8000);
            EXPECT_EQ(got.channels, 1);
            EXPECT_EQ(got.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            std::vector<std::int16_t> decoded(static_cast<std::size_t>(got.frames));
            EXPECT_EQ(sf_readf_short(r, decoded.data(), got.frames), got.frames);
            sf_close(r);

            // The baseline uses the same coder without block files, so any difference comes from
            // the voice block path.
            const std::vector<std::int16_t> plain = SbcRoundTrip(iff);
            EXPECT_EQ(decoded.size(), plain.size());
            const double snr = Snr(iff, decoded);
            const double plainSnr = Snr(iff, plain);
            EXPECT_NEAR(snr, plainSnr, 0.01);
            // The comparison above would also pass if both paths were equally bad, so this sets an
            // absolute floor.
            EXPECT_GT(snr, 8.0);
            RecordProperty("snr_" + std::to_string(l.rate) + "_" + std::to_string(l.channels) + "_" +
                               std::to_string(l.format) + "_" + std::to_string(pad),
                           std::to_string(snr));
            std::printf("%5d Hz %d ch format 0x%04x pad %d: SNR %.2f dB (plain SBC round trip %.2f dB)\n", l.rate,
                        l.channels, l.format, pad, snr, plainSnr);
        }
    }
}

}  // namespace
}  // namespace tavik
