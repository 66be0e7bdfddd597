// WAV files against libsndfile, an independent reader and writer: files that
// it writes in every PCM layout and rate convert with the expected sample
// counts (byte for byte at 8000 Hz 16-bit mono), its mu-law and A-law files
// decode as it decodes them, refused layouts give their codes, and the files
// that TavikIffToWav writes open in it with the right format and samples.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../wav_fixture.h"
#include "tavik.h"

namespace tavik {
namespace {

using namespace wavtest;

// A speech-like test signal: two tones with a slow amplitude swing, at `rate`.
std::vector<std::int16_t> Signal(std::size_t frames, int channels, int rate) {
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The envelope swings between 0.1 and 0.9 three times a second. The tones add up to at
        // most 13000, so the peak stays under 11700 and the cast to 16 bits cannot overflow.
        const double env = 0.5 + 0.4 * std::sin(2 * M_PI * 3 * t);
        for (int c = 0; c < channels; ++c) {
            // The first tone is 300 Hz on channel 0 and 400 Hz on channel 1, so a converter that
            // takes one channel instead of mixing both gives a different result. All tones lie
            // below 4000 Hz and so fit in the 8000 Hz output.
            const double v =
                env * (9000 * std::sin(2 * M_PI * (300 + 100 * c) * t) + 4000 * std::sin(2 * M_PI * 1100 * t));
            s[i * channels + c] = static_cast<std::int16_t>(v);
        }
    }
    return s;
}

// Writes `samples` (interleaved) with libsndfile in the given subformat.
bool SndWrite(const std::string& path, int format, int channels, int rate, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    // The close comes first in the condition so that it also runs after a short write.
    return sf_close(f) == 0 && ok;
}

// The info member starts zeroed, as libsndfile expects before it opens a file for reading.
struct SndRead {
    SF_INFO info{};
    std::vector<std::int16_t> samples;
};

// Reads the whole file as interleaved 16-bit samples, whatever its stored format, and closes it
// again. A file with no frames counts as success with an empty vector.
bool SndOpen(const std::string& path, SndRead& r) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (!f) return false;
    r.samples.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    const sf_count_t got = sf_readf_short(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return got == r.info.frames;
}

// googletest builds a new fixture for each test, so each has its own directory. Within one test
// the same two paths are written again on each pass.
class WavPeer : public testing::Test {
protected:
    std::string Wav() const { return dir_ / "in.wav"; }
    std::string Iff() const { return dir_ / "out.iff"; }
    ScratchDir dir_;
};

struct LayoutCase {
    int format;  // SF_FORMAT_PCM_U8 or SF_FORMAT_PCM_16
    int channels;
    int rate;
};

class SndfileLayouts : public WavPeer, public testing::WithParamInterface<LayoutCase> {};

TEST_P(SndfileLayouts, ConvertWithTheExpectedSampleCount) {
    const LayoutCase c = GetParam();
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 3 / 2 + 17;  // 1.5 s and a few
    const auto signal = Signal(frames, c.channels, c.rate);
    ASSERT_TRUE(SndWrite(Wav(), c.format, c.channels, c.rate, signal));
    ASSERT_EQ(TavikWavToIff(Wav().c_str(), Iff().c_str(), 0, 0.0), TAVIK_OK);
    const auto out = ToSamples(ReadBytes(Iff()));
    // Output samples fall on the source span from the first frame to the last, both included. At
    // 16000 Hz there are 24017 frames, so 24016 * 8000 / 16000 + 1 = 12009.
    const std::size_t expected = c.rate == 8000 ? frames : (frames - 1) * 8000 / c.rate + 1;
    ASSERT_EQ(out.size(), expected);
    // The content is the mono mix, delayed by the filter's 26 samples at the
    // source rate: compare with the mix of what libsndfile wrote (8-bit
    // quantisation and the filter limit the match).
    double err = 0;
    double sig = 0;
    // At 8000 Hz there is no rate change and so no filter delay. At 48000 Hz the 26 samples are
    // about 0.54 ms, or 4.3 output samples.
    const double delay = c.rate == 8000 ? 0.0 : 26.0 / c.rate;
    // Leaving out 100 samples at each end skips the filter's run-in and keeps both source indices
    // in range. At 16000 Hz the first position is 200 - 26 = 174.
    for (std::size_t m = 100; m + 100 < out.size(); ++m) {
        // Linear interpolation between the source samples around the output time.
        const double pos = (double(m) / 8000 - delay) * c.rate;
        // If rounding puts pos just below a whole sample, i is one lower but frac is close to 1,
        // so the interpolated value hardly changes.
        const auto i = static_cast<std::size_t>(pos);
        const double frac = pos - double(i);
        double ref = 0;
        for (int ch = 0; ch < c.channels; ++ch) {
            ref += (1 - frac) * signal[i * c.channels + ch] + frac * signal[(i + 1) * c.channels + ch];
        }
        ref /= c.channels;
        err += (out[m] - ref) * (out[m] - ref);
        sig += ref * ref;
    }
    const double snr = 10 * std::log10(sig / err);
    // 8-bit sources get a lower limit for their quantisation noise. An exact match makes err zero
    // and the ratio infinite, which passes.
    EXPECT_GT(snr, c.format == SF_FORMAT_PCM_U8 ? 20.0 : 25.0) << c.rate << " Hz, " << c.channels << " ch";
}

// The lambda is called on the spot and gives 2 formats * 2 channel counts * 6 rates = 24 cases.
INSTANTIATE_TEST_SUITE_P(AllRates, SndfileLayouts, testing::ValuesIn([] {
                             std::vector<LayoutCase> cases;
                             for (int format : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16}) {
                                 for (int channels : {1, 2}) {
                                     for (int rate : {8000, 11025, 16000, 22050, 44100, 48000}) {
                                         cases.push_back({format, channels, rate});
                                     }
                                 }
                             }
                             return cases;
                         }()));

TEST_F(WavPeer, At8000Hz16BitMonoTheDataComesThroughByteForByte) {
    const auto signal = Signal(12345, 1, 8000);
    ASSERT_TRUE(SndWrite(Wav(), SF_FORMAT_PCM_16, 1, 8000, signal));
    ASSERT_EQ(TavikWavToIff(Wav().c_str(), Iff().c_str(), 0, 0.0), TAVIK_OK);
    // Comparing whole files also shows that the IFF holds nothing but the samples, with no header
    // before them.
    EXPECT_EQ(ReadBytes(Iff()), Samples16(signal));
}

TEST_F(WavPeer, MuLawAndALawDecodeAsLibsndfileDecodesThem) {
    std::vector<std::int16_t> ramp(65536);
    // The ramp runs through each 16-bit value once, from -32768 at index 0 to 32767 at index
    // 65535, so the whole input range of both laws is covered.
    for (int i = 0; i < 65536; ++i) ramp[i] = static_cast<std::int16_t>(i - 32768);
    for (const int format : {SF_FORMAT_ULAW, SF_FORMAT_ALAW}) {
        ASSERT_TRUE(SndWrite(Wav(), format, 1, 8000, ramp));
        // The reference is libsndfile's decoding of the file and not the ramp, because companding
        // to 8 bits loses detail.
        SndRead expected;
        ASSERT_TRUE(SndOpen(Wav(), expected));
        ASSERT_EQ(TavikWavToIff(Wav().c_str(), Iff().c_str(), 0, 0.0), TAVIK_OK) << format;
        EXPECT_EQ(ToSamples(ReadBytes(Iff())), expected.samples) << format;
    }
}

TEST_F(WavPeer, RefusedLayoutsGiveTheirCodes) {
    struct Case {
        int format, channels, rate;
        TavikResult expected;
    };
    // The rate of 7999 sits just under the lowest one accepted. Low rates, float and ADPCM share
    // one code, while PCM of 24 or 32 bits and more than two channels have their own.
    const Case cases[] = {
        {SF_FORMAT_PCM_16, 1, 7999, TAVIK_E_NO_CONVERSION},    {SF_FORMAT_PCM_16, 1, 6000, TAVIK_E_NO_CONVERSION},
        {SF_FORMAT_PCM_U8, 2, 4000, TAVIK_E_NO_CONVERSION},    {SF_FORMAT_PCM_24, 1, 8000, TAVIK_E_WAV_BITS},
        {SF_FORMAT_PCM_32, 1, 16000, TAVIK_E_WAV_BITS},        {SF_FORMAT_FLOAT, 1, 8000, TAVIK_E_NO_CONVERSION},
        {SF_FORMAT_PCM_16, 4, 8000, TAVIK_E_WAV_CHANNELS},     {SF_FORMAT_PCM_16, 3, 44100, TAVIK_E_WAV_CHANNELS},
        {SF_FORMAT_IMA_ADPCM, 1, 8000, TAVIK_E_NO_CONVERSION},
    };
    for (const Case& c : cases) {
        // The write must succeed, so that the code checked below comes from the converter refusing
        // a complete file and not from a missing one.
        ASSERT_TRUE(SndWrite(Wav(), c.format, c.channels, c.rate, Signal(2000, c.channels, c.rate)));
        // Clears any output of an earlier case; remove does not fail when the file is absent.
        std::filesystem::remove(Iff());
        EXPECT_EQ(TavikWavToIff(Wav().c_str(), Iff().c_str(), 0, 0.0), c.expected)
            << std::hex << c.format << std::dec << " " << c.channels << " ch " << c.rate << " Hz";
    }
}

TEST_F(WavPeer, OurWavFilesOpenInLibsndfile) {
    // The sizes cover an empty file, a single sample, an odd byte count and an ordinary length.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{2}, std::size_t{16001}, std::size_t{40000}}) {
        for (const std::uint32_t note1 : {0u, 77u}) {
            Bytes iff = Samples16(Signal(bytes / 2, 1, 8000));
            // For 16001 bytes, Samples16 gives 8000 whole samples and this adds the lone last
            // byte.
            if (bytes % 2) iff.push_back(0x5A);
            WriteBytes(dir_ / "in.iff", iff);
            const std::string wav = dir_ / "ours.wav";
            ASSERT_EQ(TavikIffToWav((dir_ / "in.iff").c_str(), wav.c_str(), note1, 3), TAVIK_OK);
            // A new object on each pass, so the info left by the previous open does not reach the
            // next one.
            SndRead r;
            // With a null handle, sf_strerror reports why the last open failed.
            ASSERT_TRUE(SndOpen(wav, r)) << sf_strerror(nullptr) << " " << bytes << " " << note1;
            EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            EXPECT_EQ(r.info.channels, 1);
            EXPECT_EQ(r.info.samplerate, 8000);
            // The expected samples do not depend on note1, so a nonzero value must leave the audio
            // as it is.
            EXPECT_EQ(r.samples, ToSamples(iff)) << bytes << " " << note1;
        }
    }
}

}  // namespace
}  // namespace tavik
