// Raw GSM files to MS GSM WAV files and back: the layout against bytes
// worked out by hand, the frame data against the packing of single frames
// and against libgsm's two encodings of the same speech, the re-encoding of
// other rates against the MS GSM/IFF conversions it is made of, then the
// codes and the temporary files.
#include <gsm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "speech_sample.h"
#include "tavik.h"
#include "voice/gsm_pack.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;
namespace fs = std::filesystem;

// The 20-byte GSM 6.10 record that the library writes, worked out by hand:
// tag 0x31, 1 channel, 8000 Hz, 1625 bytes per second, block alignment 65,
// 0 bits, 2 extra bytes holding 320 samples per block.
const Bytes kGsmFmt = {0x31, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x59, 0x06,
                       0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x40, 0x01};

// An MS GSM WAV file as the library writes it: fmt, fact, data.
Bytes MsGsmWav(const Bytes& data, std::uint32_t samples, const Bytes& fmt = kGsmFmt) {
    Bytes fact;
    Put32(fact, samples);
    return Riff({Chunk("fmt ", fmt), Chunk("fact", fact), Chunk("data", data)});
}

// `frames` raw frames of random parameters, packed one by one.
Bytes RandomRawFrames(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes raw(frames * gsm::kRawFrameBytes);
    for (std::size_t f = 0; f < frames; ++f) {
        gsm::GsmParameters p;
        for (int i = 0; i < gsm::kParameterCount; ++i) p.value[i] = rng() & ((1u << gsm::kParameterBits[i]) - 1);
        gsm::PackRawGsmFrame(p, raw.data() + f * gsm::kRawFrameBytes);
    }
    return raw;
}

// The MS data of raw bytes: each 66-byte unit as a pair, a last short unit
// completed with zeros and cut to its length.
Bytes PairsOf(const Bytes& raw) {
    Bytes ms;
    gsm::GsmParameters work;
    for (std::size_t at = 0; at < raw.size(); at += 66) {
        const std::size_t n = std::min<std::size_t>(66, raw.size() - at);
        std::uint8_t unit[66] = {};
        std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), n, unit);
        std::uint8_t pair[65];
        gsm::RawGsmPairToMs(unit, pair, work);
        ms.insert(ms.end(), pair, pair + std::min<std::size_t>(n, 65));
    }
    return ms;
}

// Speech-like samples: two formants under a slow envelope.
std::vector<std::int16_t> Speech(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double v = (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) *
                         (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1170 * t));
        s[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return s;
}

bool Exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

class GsmRaw : public ::testing::Test {
protected:
    ScratchDir dir;
    ScratchDir tmpDir;
    TmpOverride tmp{tmpDir.path()};
};

// Whole frames, odd and even counts, an empty file and a length that is not
// a multiple of 33: the WAV file byte for byte, then back to the raw bytes.
TEST_F(GsmRaw, RawToMsLayoutAndBack) {
    struct Case {
        std::size_t rawBytes;
        std::size_t dataBytes;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {0, 0, 0},           // no frame: an empty data chunk
        {33, 33, 160},       // one frame: a half pair, an odd chunk with its pad byte
        {99, 98, 480},       // three frames: a pair and a half pair
        {132, 130, 640},     // four frames: two pairs
        {142, 140, 640},     // four frames and 10 bytes: whole frames counted only
        {2079, 2048, 10080}  // many units and a half pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rawBytes);
        Bytes raw = RandomRawFrames((c.rawBytes + 32) / 33, static_cast<unsigned>(c.rawBytes));
        raw.resize(c.rawBytes);
        WriteBytes(dir / "in.gsm", raw);
        ASSERT_EQ(TavikGsmRawToMS((dir / "in.gsm").c_str(), (dir / "out.wav").c_str()), TAVIK_OK);
        const Bytes wav = ReadBytes(dir / "out.wav");
        const Bytes data = PairsOf(raw);
        ASSERT_EQ(data.size(), c.dataBytes);
        EXPECT_EQ(wav, MsGsmWav(data, c.samples));
        // The data starts at 60; a half pair's last byte has its high nibble 0.
        ASSERT_EQ(wav.size(), 60 + c.dataBytes + c.dataBytes % 2);
        if (c.dataBytes % 65 == 33) {
            EXPECT_EQ(wav[60 + c.dataBytes - 1] & 0xF0, 0);
        }

        // The way back gives the whole frames: bytes after the last one code
        // nothing.
        ASSERT_EQ(TavikGsmMSToRaw((dir / "out.wav").c_str(), (dir / "back.gsm").c_str()), TAVIK_OK);
        EXPECT_EQ(ReadBytes(dir / "back.gsm"), Bytes(raw.begin(), raw.begin() + c.rawBytes / 33 * 33));
    }
    EXPECT_TRUE(tmpDir.List().empty());
}

// Signature nibbles other than 0xD are not read; they come back as 0xD.
TEST_F(GsmRaw, SignatureComesBackAsD) {
    Bytes raw = RandomRawFrames(2, 7);
    Bytes expected = raw;
    raw[0] = static_cast<std::uint8_t>(0x30 | (raw[0] & 0x0F));
    raw[33] = static_cast<std::uint8_t>(0x00 | (raw[33] & 0x0F));
    WriteBytes(dir / "in.gsm", raw);
    ASSERT_EQ(TavikGsmRawToMS((dir / "in.gsm").c_str(), (dir / "out.wav").c_str()), TAVIK_OK);
    ASSERT_EQ(TavikGsmMSToRaw((dir / "out.wav").c_str(), (dir / "back.gsm").c_str()), TAVIK_OK);
    EXPECT_EQ(ReadBytes(dir / "back.gsm"), expected);
}

// libgsm's raw frames and its WAV49 pairs of the same speech are each
// other's repacking, both ways.
TEST_F(GsmRaw, LibgsmRawAndWav49AreEachOthersRepacking) {
    std::vector<std::int16_t> s = LoadSpeechSample();
    if (s.size() < 16000) s = Speech(16000);
    s.resize(s.size() / 320 * 320);
    ::gsm raw = gsm_create();
    ::gsm wav49 = gsm_create();
    int one = 1;
    gsm_option(wav49, GSM_OPT_WAV49, &one);
    Bytes frames(s.size() / 160 * 33);
    Bytes pairs(s.size() / 320 * 65);
    for (std::size_t f = 0; f < s.size() / 160; ++f) gsm_encode(raw, s.data() + 160 * f, frames.data() + 33 * f);
    for (std::size_t b = 0; b < s.size() / 320; ++b) {
        gsm_encode(wav49, s.data() + 320 * b, pairs.data() + 65 * b);
        gsm_encode(wav49, s.data() + 320 * b + 160, pairs.data() + 65 * b + 32);
    }
    gsm_destroy(raw);
    gsm_destroy(wav49);
    const auto samples = static_cast<std::uint32_t>(s.size());

    WriteBytes(dir / "libgsm.gsm", frames);
    ASSERT_EQ(TavikGsmRawToMS((dir / "libgsm.gsm").c_str(), (dir / "out.wav").c_str()), TAVIK_OK);
    EXPECT_EQ(ReadBytes(dir / "out.wav"), MsGsmWav(pairs, samples));

    WriteBytes(dir / "libgsm.wav", MsGsmWav(pairs, samples));
    ASSERT_EQ(TavikGsmMSToRaw((dir / "libgsm.wav").c_str(), (dir / "out.gsm").c_str()), TAVIK_OK);
    EXPECT_EQ(ReadBytes(dir / "out.gsm"), frames);
}

// Only GSM 6.10 data is repacked: PCM (even at 8000 Hz and a multiple of 65
// bytes) is refused, and no raw file is made.
TEST_F(GsmRaw, MsToRawRefusesOtherFormats) {
    for (const std::uint16_t tag : {std::uint16_t{1}, std::uint16_t{7}}) {
        SCOPED_TRACE(tag);
        WriteBytes(dir / "in.wav",
                   Riff({Chunk("fmt ", Fmt(tag, 1, 8000, tag == 1 ? 16 : 8)), Chunk("data", Bytes(130, 0x55))}));
        EXPECT_EQ(TavikGsmMSToRaw((dir / "in.wav").c_str(), (dir / "out.gsm").c_str()), TAVIK_E_NO_CONVERSION);
        EXPECT_FALSE(Exists(dir / "out.gsm"));
    }
}

// An MS GSM file at another rate is decoded at its rate, resampled and
// encoded at 8000 Hz: the same frames as the MS GSM/IFF conversions give,
// composed by hand, and no temporary file left.
TEST_F(GsmRaw, OtherRatesAreReencodedAt8000) {
    const std::vector<std::int16_t> speech = Speech(8000);
    WriteBytes(dir / "speech.iff", Samples16(speech));
    ASSERT_EQ(TavikIffToMSGsm((dir / "speech.iff").c_str(), (dir / "8k.wav").c_str(), 0, 0), TAVIK_OK);
    // The same pairs declared at 16000 Hz (3250 bytes per second).
    Bytes wav16 = ReadBytes(dir / "8k.wav");
    ASSERT_EQ(wav16.size(), 60u + 25 * 65 + 1);
    StoreU32le(wav16.data() + 24, 16000);
    StoreU32le(wav16.data() + 28, 3250);
    WriteBytes(dir / "16k.wav", wav16);

    ASSERT_EQ(TavikGsmMSToRaw((dir / "16k.wav").c_str(), (dir / "out.gsm").c_str()), TAVIK_OK);
    const Bytes out = ReadBytes(dir / "out.gsm");
    // 8000 samples at 16 kHz resample to 4000, which encode as 13 pairs.
    EXPECT_EQ(out.size(), 26u * 33);
    EXPECT_TRUE(tmpDir.List().empty());

    ASSERT_EQ(TavikMSGsmToIff((dir / "16k.wav").c_str(), (dir / "16k.iff").c_str(), 0, 0.0), TAVIK_OK);
    EXPECT_EQ(ReadBytes(dir / "16k.iff").size(), 4000u * 2);
    ASSERT_EQ(TavikIffToMSGsm((dir / "16k.iff").c_str(), (dir / "again.wav").c_str(), 0, 0), TAVIK_OK);
    ASSERT_EQ(TavikGsmMSToRaw((dir / "again.wav").c_str(), (dir / "expected.gsm").c_str()), TAVIK_OK);
    EXPECT_EQ(out, ReadBytes(dir / "expected.gsm"));

    // No data at 16 kHz: no frames, and still nothing left behind.
    Bytes fmt16(kGsmFmt);
    StoreU32le(fmt16.data() + 4, 16000);
    StoreU32le(fmt16.data() + 8, 3250);
    WriteBytes(dir / "empty.wav", MsGsmWav({}, 0, fmt16));
    ASSERT_EQ(TavikGsmMSToRaw((dir / "empty.wav").c_str(), (dir / "empty.gsm").c_str()), TAVIK_OK);
    EXPECT_TRUE(ReadBytes(dir / "empty.gsm").empty());
    EXPECT_TRUE(tmpDir.List().empty());
}

// Below 8000 Hz the resampling refuses; the temporary files stay.
TEST_F(GsmRaw, RateBelow8000FailsAndKeepsTemporaries) {
    Bytes fmt(kGsmFmt);
    StoreU32le(fmt.data() + 4, 4000);
    StoreU32le(fmt.data() + 8, 812);
    WriteBytes(dir / "4k.wav", MsGsmWav(PairsOf(RandomRawFrames(4, 1)), 640, fmt));
    EXPECT_EQ(TavikGsmMSToRaw((dir / "4k.wav").c_str(), (dir / "out.gsm").c_str()), TAVIK_E_NO_CONVERSION);
    EXPECT_FALSE(Exists(dir / "out.gsm"));
    const std::vector<std::string> left = tmpDir.List();
    EXPECT_FALSE(left.empty());
    for (const std::string& name : left) EXPECT_EQ(name.rfind("_tavtmp", 0), 0u) << name;
}

// A WAV file that cannot be created fails after the pairs were written: the
// temporary file with them stays.
TEST_F(GsmRaw, FailedWavLeavesItsTemporary) {
    const Bytes raw = RandomRawFrames(4, 3);
    WriteBytes(dir / "in.gsm", raw);
    EXPECT_EQ(TavikGsmRawToMS((dir / "in.gsm").c_str(), (dir / "missing/out.wav").c_str()), TAVIK_E_OPEN_WRITE);
    const std::vector<std::string> left = tmpDir.List();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("_tavtmp", 0), 0u);
    EXPECT_EQ(ReadBytes(tmpDir.path() / left[0]), PairsOf(raw));
}

TEST_F(GsmRaw, Codes) {
    const Bytes raw = RandomRawFrames(4, 5);
    WriteBytes(dir / "in.gsm", raw);
    const Bytes ms = MsGsmWav(PairsOf(raw), 640);
    WriteBytes(dir / "in.wav", ms);
    ASSERT_EQ(symlink((dir / "in.gsm").c_str(), (dir / "link.gsm").c_str()), 0);
    ASSERT_EQ(symlink((dir / "in.wav").c_str(), (dir / "link.wav").c_str()), 0);
    // A data chunk that claims three pairs where two and 10 bytes are.
    Bytes cut = MsGsmWav(PairsOf(raw), 640);
    StoreU32le(cut.data() + 56, 3 * 65);
    cut.resize(60 + 140);
    WriteBytes(dir / "cut.wav", cut);
    WriteBytes(dir / "nodata.wav", Riff({Chunk("fmt ", kGsmFmt)}));
    // One frame more than a 32-bit "fact" count can declare (a sparse file).
    WriteBytes(dir / "huge.gsm", {});
    fs::resize_file(dir / "huge.gsm", 33 * (std::uint64_t{0xFFFFFFFF} / 160 + 1));

    const std::string in = dir / "in.gsm", wav = dir / "in.wav", out = dir / "out";
    const std::string missing = dir / "missing";
    struct Case {
        const char* name;
        TavikResult (*call)(const char*, const char*);
        const char* from;
        const char* to;
        TavikResult code;
    };
    const std::string linkGsm = dir / "link.gsm", linkWav = dir / "link.wav";
    const std::string cutWav = dir / "cut.wav", noData = dir / "nodata.wav";
    const std::string inMissingDir = dir / "missing/out", huge = dir / "huge.gsm";
    const Case cases[] = {
        {"raw: null input", TavikGsmRawToMS, nullptr, out.c_str(), TAVIK_E_NULL_POINTER},
        {"raw: null output", TavikGsmRawToMS, in.c_str(), nullptr, TAVIK_E_NULL_POINTER},
        {"raw: missing input", TavikGsmRawToMS, missing.c_str(), out.c_str(), TAVIK_E_OPEN_READ},
        {"raw: output is the input", TavikGsmRawToMS, in.c_str(), in.c_str(), TAVIK_E_OPEN_WRITE},
        {"raw: output links to the input", TavikGsmRawToMS, in.c_str(), linkGsm.c_str(), TAVIK_E_OPEN_WRITE},
        {"raw: more frames than fact counts", TavikGsmRawToMS, huge.c_str(), out.c_str(), TAVIK_E_SYSTEM_CALL},
        {"ms: null input", TavikGsmMSToRaw, nullptr, out.c_str(), TAVIK_E_NULL_POINTER},
        {"ms: null output", TavikGsmMSToRaw, wav.c_str(), nullptr, TAVIK_E_NULL_POINTER},
        {"ms: missing input", TavikGsmMSToRaw, missing.c_str(), out.c_str(), TAVIK_E_OPEN_READ},
        {"ms: output is the input", TavikGsmMSToRaw, wav.c_str(), wav.c_str(), TAVIK_E_OPEN_READ},
        {"ms: output links to the input", TavikGsmMSToRaw, wav.c_str(), linkWav.c_str(), TAVIK_E_OPEN_READ},
        {"ms: output in a missing folder", TavikGsmMSToRaw, wav.c_str(), inMissingDir.c_str(), TAVIK_E_OPEN_READ},
        {"ms: no data chunk", TavikGsmMSToRaw, noData.c_str(), out.c_str(), TAVIK_E_WAV_HEADER},
        {"ms: data chunk cut short", TavikGsmMSToRaw, cutWav.c_str(), out.c_str(), TAVIK_E_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out);
        EXPECT_EQ(c.call(c.from, c.to), c.code);
        // The inputs are never touched, and a refused call makes no output.
        EXPECT_EQ(ReadBytes(in), raw);
        EXPECT_EQ(ReadBytes(wav), ms);
        if (c.code != TAVIK_E_READ) {
            EXPECT_FALSE(Exists(out));
        }
        EXPECT_TRUE(tmpDir.List().empty());
    }
    // The cut chunk: the two whole pairs before the end were repacked.
    EXPECT_EQ(ReadBytes(out), Bytes(raw.begin(), raw.begin() + 132));
}

}  // namespace
}  // namespace tavik
