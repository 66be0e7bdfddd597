// The GSM 06.10 conversion layer and the MS GSM/IFF file conversions, against
// libgsm used directly (its WAV49 coder on whole 320-sample blocks) and
// against the WAV conversions they must agree with.
#include "voice/gsm_codec.h"

#include <gsm.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/file.h"
#include "platform/riff.h"
#include "platform/stream_io.h"
#include "speech_sample.h"
#include "tavik.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using wavtest::Bytes;
using wavtest::Chunk;
using wavtest::Fmt;
using wavtest::ReadBytes;
using wavtest::Riff;
using wavtest::ScratchDir;
using wavtest::TmpOverride;
using wavtest::WriteBytes;

// Speech-like samples: a few formants with a slow envelope and some noise.
std::vector<std::int16_t> Speech(std::size_t n, unsigned seed = 1) {
    // The generator starts from the seed alone, so the same arguments give the same samples, and a
    // shorter run with the same seed is a prefix of a longer one. Tests rely on this when they
    // build their expected values from a second call.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // The envelope swings between 0 and 1 three times a second, so the samples hold
        // near-silent stretches as well as loud ones. The tones peak at 9000 at most, and the
        // clamp keeps a large noise value within 16 bits before the cast.
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        const double v =
            env * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1170 * t)) + noise(rng);
        s[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return s;
}

// libgsm's WAV49 coder, one state per stream.
struct Wav49 {
    // The state is owned here and released by the destructor. It carries the coder's history from
    // frame to frame, so a separate stream needs a fresh object to start from a reset.
    gsm g = gsm_create();
    Wav49() {
        int one = 1;
        // The option must be set before the first frame: it packs two 260-bit frames into 65
        // bytes, where plain GSM frames take 33 bytes each.
        gsm_option(g, GSM_OPT_WAV49, &one);
    }
    ~Wav49() { gsm_destroy(g); }
};

// Encodes with the last block completed by silence.
Bytes LibgsmEncode(std::vector<std::int16_t> s) {
    // Rounds up to whole blocks of 320 samples: 0 stays 0, 1 becomes 320 and 321 becomes 640. The
    // added samples are zeros.
    s.resize((s.size() + 319) / 320 * 320, 0);
    Wav49 c;
    Bytes out(s.size() / 320 * 65);
    for (std::size_t b = 0; b < s.size() / 320; ++b) {
        // The first frame is 32 and a half bytes long. The encoder writes 32 bytes and keeps the
        // remaining four bits in its state, and the next call puts them at the front of its 33
        // bytes. That is why the second frame is written at offset 32, and why the two calls must
        // stay in this order on one state.
        gsm_encode(c.g, s.data() + 320 * b, out.data() + 65 * b);
        gsm_encode(c.g, s.data() + 320 * b + 160, out.data() + 65 * b + 32);
    }
    return out;
}

// Decodes the whole pairs of `data`.
std::vector<std::int16_t> LibgsmDecode(Bytes data) {
    Wav49 c;
    // The integer division drops an incomplete pair at the end, so a caller that wants the first
    // frame of a half pair must fill the data up to 65 bytes beforehand.
    std::vector<std::int16_t> s(data.size() / 65 * 320);
    for (std::size_t b = 0; b < data.size() / 65; ++b) {
        // Decoding splits the pair the other way round from encoding: the first call reads 33
        // bytes and keeps the half of the shared byte that belongs to the second frame, which then
        // continues at offset 33.
        gsm_decode(c.g, data.data() + 65 * b, s.data() + 320 * b);
        gsm_decode(c.g, data.data() + 65 * b + 33, s.data() + 320 * b + 160);
    }
    return s;
}

// The MS GSM WAV layout as Windows' codec and sox write it: the 20-byte
// record, then "fact".
Bytes GsmWav(const Bytes& data, std::uint32_t samples, std::uint32_t rate = 8000, std::uint16_t channels = 1,
             std::uint16_t align = 65) {
    Bytes fmt;
    wavtest::Put16(fmt, 0x31);
    wavtest::Put16(fmt, channels);
    wavtest::Put32(fmt, rate);
    // Bytes per second follow from 65 bytes per 320 samples: 8000 Hz gives 1625 and 16000 Hz gives
    // 3250. The division truncates, so 11025 Hz gives 2239.
    wavtest::Put32(fmt, rate * 65 / 320);
    wavtest::Put16(fmt, align);
    // Zero bits per sample, as the format is compressed. The two extra bytes announced next hold
    // the 320 samples of a block.
    wavtest::Put16(fmt, 0);
    wavtest::Put16(fmt, 2);
    wavtest::Put16(fmt, 320);
    Bytes fact;
    wavtest::Put32(fact, samples);
    return Riff({Chunk("fmt ", fmt), Chunk("fact", fact), Chunk("data", data)});
}

// Returns the payload of the first data chunk without its pad byte, or nothing if there is none.
Bytes DataChunkOf(const Bytes& wav) {
    // Chunks start at offset 12, after the RIFF tag, the size and the form type. With a 20-byte
    // format record and a 4-byte fact chunk the walk goes 12, 40, 52.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::uint32_t size = LoadU32le(wav.data() + at + 4);
        if (std::memcmp(wav.data() + at, "data", 4) == 0)
            return Bytes(wav.begin() + at + 8, wav.begin() + at + 8 + size);
        // A chunk of odd size is followed by a pad byte that its size field does not count, so the
        // step adds it; without it the walk would lose the next header.
        at += 8 + size + (size & 1);
    }
    return {};
}

// ----- The layer ---------------------------------------------------------------

TEST(GsmLayer, SuggestionsForEachSourceAndNoneForOthers) {
    WaveFormat f;
    ASSERT_TRUE(SuggestFormat(kTargetFormat, kWaveFormatGsm610, f));
    // The record of Windows' codec and sox, field by field.
    EXPECT_EQ(f.tag, 0x31);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samplesPerSec, 8000u);
    // 25 blocks of 65 bytes a second, since 8000 / 320 is 25.
    EXPECT_EQ(f.avgBytesPerSec, 1625u);
    EXPECT_EQ(f.blockAlign, 65);
    EXPECT_EQ(f.bitsPerSample, 0);
    EXPECT_EQ(f.extraBytes, 2);

    struct Case {
        WaveFormat source;
        bool suggested;
        WaveFormat pcm;
    };
    const WaveFormat gsm16k{0x31, 1, 16000, 3250, 65, 0, 2, 0, false};
    const WaveFormat stereo44{1, 2, 44100, 176400, 4, 16, 0, 0, false};
    const WaveFormat mulaw{7, 2, 11025, 22050, 2, 8, 0, 0, false};
    // The suggested PCM keeps the source's rate and channel count and has 16 bits, so the derived
    // fields follow: mu-law at 11025 Hz with two channels gives an alignment of 4 and 44100 bytes
    // a second.
    const Case cases[] = {
        {kGsm8000Format, true, kTargetFormat},
        {gsm16k, true, WaveFormat{1, 1, 16000, 32000, 2, 16, 0, 0, false}},
        {stereo44, true, stereo44},  // PCM to PCM is the identity
        {mulaw, true, WaveFormat{1, 2, 11025, 44100, 4, 16, 0, 0, false}},
        {WaveFormat{2, 1, 8000, 4096, 256, 4, 32, 0, false}, false, {}},    // MS ADPCM
        {WaveFormat{0x11, 1, 8000, 4055, 256, 4, 2, 0, false}, false, {}},  // IMA ADPCM
        {WaveFormat{3, 1, 8000, 32000, 4, 32, 0, 0, false}, false, {}},     // float
        {WaveFormat{0x31, 1, 0, 0, 65, 0, 2, 0, false}, false, {}},         // no rate
    };
    for (const Case& c : cases) {
        WaveFormat pcm;
        ASSERT_EQ(SuggestFormat(c.source, kWaveFormatPcm, pcm), c.suggested) << c.source.tag;
        // Without a suggestion there is no format to compare, so only the result is checked.
        if (!c.suggested) continue;
        EXPECT_EQ(pcm.tag, c.pcm.tag);
        EXPECT_EQ(pcm.channels, c.pcm.channels);
        EXPECT_EQ(pcm.samplesPerSec, c.pcm.samplesPerSec);
        EXPECT_EQ(pcm.avgBytesPerSec, c.pcm.avgBytesPerSec);
        EXPECT_EQ(pcm.blockAlign, c.pcm.blockAlign);
        EXPECT_EQ(pcm.bitsPerSample, c.pcm.bitsPerSample);
    }
    // GSM only from 16-bit mono PCM.
    EXPECT_FALSE(SuggestFormat(stereo44, kWaveFormatGsm610, f));
    // This source has the right rate and channel count, so the 8 bits alone must rule it out.
    EXPECT_FALSE(SuggestFormat(WaveFormat{1, 1, 8000, 8000, 1, 8, 0, 0, false}, kWaveFormatGsm610, f));
}

TEST(GsmLayer, StreamsOpenOnlyForConversionsTheLayerHas) {
    const WaveFormat pcm16k{1, 1, 16000, 32000, 2, 16, 0, 0, false};
    struct Case {
        WaveFormat from, to;
        TavikResult result;
        std::uint32_t sourceFor8192;
    };
    // The last column is the source size whose output fits in 8192 bytes, in whole blocks.
    // Encoding fits 126 blocks of 65 bytes, each made from 640 bytes of PCM; decoding fits 12
    // blocks of 640 bytes, each made from 65. A mu-law byte becomes two bytes, hence 4096.
    const Case cases[] = {
        {kTargetFormat, kGsm8000Format, TAVIK_OK, 126 * 640},
        {kGsm8000Format, kTargetFormat, TAVIK_OK, 12 * 65},
        {kTargetFormat, kTargetFormat, TAVIK_OK, 8192},
        {WaveFormat{7, 1, 8000, 8000, 1, 8, 0, 0, false}, kTargetFormat, TAVIK_OK, 4096},
        {kGsm8000Format, pcm16k, TAVIK_E_NO_CONVERSION, 0},                                               // rate change
        {pcm16k, kGsm8000Format, TAVIK_E_NO_CONVERSION, 0},                                               // rate change
        {WaveFormat{0x31, 2, 8000, 3250, 130, 0, 2, 0, false}, kTargetFormat, TAVIK_E_NO_CONVERSION, 0},  // 2 ch
        {WaveFormat{0x31, 1, 8000, 1625, 64, 0, 2, 0, false}, kTargetFormat, TAVIK_E_NO_CONVERSION, 0},   // align
        {WaveFormat{2, 1, 8000, 4096, 256, 4, 32, 0, false}, kTargetFormat, TAVIK_E_NO_CONVERSION, 0},
    };
    for (const Case& c : cases) {
        ConversionStream s;
        EXPECT_EQ(s.Open(c.from, c.to), c.result) << c.from.tag << " to " << c.to.tag;
        // Checked after a refused Open too, where the answer must be 0.
        EXPECT_EQ(s.SourceBytesFor(8192), c.sourceFor8192);
    }
}

// Runs AcmConvertToFile from `source` bytes held in memory.
Bytes ConvertInMemory(const Bytes& source, const WaveFormat& from, const WaveFormat& to, std::uint64_t bytes,
                      TavikResult expect = TAVIK_OK) {
    ScratchDir dir;
    WriteBytes(dir / "in", source);
    platform::File in = platform::File::OpenRead((dir / "in").c_str());
    // No header is parsed here: the file holds bare sample or GSM data, and the conversion reads
    // from its first byte.
    platform::RiffReader reader(in);
    // A value no test expects, so a conversion that succeeds with empty output must still store 0.
    std::uint32_t written = 12345;
    EXPECT_EQ(AcmConvertToFile(reader, from, to, bytes, (dir / "out").c_str(), in.id(), written), expect);
    const Bytes out = ReadBytes(dir / "out");
    if (expect == TAVIK_OK) {
        EXPECT_EQ(written, out.size());
    }
    return out;
}

TEST(GsmLayer, EncodingCompletesTheLastBlockWithSilenceAndEqualsLibgsm) {
    // Lengths around the 8192-byte source buffer (12 blocks converted, 512
    // bytes carried) and the block edge; an odd byte is not a sample.
    for (const std::size_t samples : {0u, 1u, 319u, 320u, 321u, 1000u, 3840u, 4096u, 4097u, 40000u}) {
        // The length doubles as the seed, so the cases differ in content as well as in size.
        const std::vector<std::int16_t> s = Speech(samples, static_cast<unsigned>(samples));
        Bytes pcm = wavtest::Samples16(s);
        // With this byte the source has 2n + 1 bytes. For n = 0 the lone byte must give no block
        // at all.
        pcm.push_back(0x7F);
        const Bytes gsm = ConvertInMemory(pcm, kTargetFormat, kGsm8000Format, pcm.size());
        EXPECT_EQ(gsm.size(), (samples + 319) / 320 * 65) << samples;
        EXPECT_EQ(gsm, LibgsmEncode(s)) << samples;
    }
}

TEST(GsmLayer, DecodingEqualsLibgsmAndAHalfPairGivesItsFrame) {
    // Exactly 37 blocks, 2405 bytes, so the lengths below are cut from data without a partial pair
    // of its own.
    const Bytes gsm = LibgsmEncode(Speech(320 * 37));
    // Whole pairs; a half pair (33 bytes: one frame); 32 bytes (no whole
    // frame); short of one pair; nothing.
    for (const std::size_t bytes : {gsm.size(), gsm.size() - 32, gsm.size() - 33, std::size_t{64}, std::size_t{0}}) {
        Bytes data(gsm.begin(), gsm.begin() + static_cast<std::ptrdiff_t>(bytes));
        const Bytes pcm = ConvertInMemory(data, kGsm8000Format, kTargetFormat, data.size());
        const std::size_t rest = bytes % 65;
        // The reference decodes whole pairs only, so a partial one is filled with zeros. The first
        // frame lies entirely within the first 33 bytes, so the filling cannot alter the samples
        // kept below.
        data.resize((bytes + 64) / 65 * 65, 0);
        std::vector<std::int16_t> want = LibgsmDecode(data);
        // Cuts the reference back to the frames really present. 2373 bytes are 36 pairs and 33
        // bytes, giving 11520 + 160 samples; 2372 bytes leave a rest of 32, giving 11520.
        want.resize(bytes / 65 * 320 + (rest >= 33 ? 160 : 0));
        EXPECT_EQ(wavtest::ToSamples(pcm), want) << bytes;
    }
    // A count beyond the data converts what is there; a count short of it
    // converts only that much.
    EXPECT_EQ(ConvertInMemory(gsm, kGsm8000Format, kTargetFormat, 0xFFFFFFFFu).size(), 37u * 640);
    // 650 bytes are ten pairs, and each decodes to 320 samples of two bytes.
    EXPECT_EQ(ConvertInMemory(gsm, kGsm8000Format, kTargetFormat, 650).size(), 10u * 640);
}

TEST(GsmLayer, AConversionTheLayerLacksCreatesNoOutput) {
    ScratchDir dir;
    WriteBytes(dir / "in", Bytes(100, 1));
    platform::File in = platform::File::OpenRead((dir / "in").c_str());
    platform::RiffReader reader(in);
    std::uint32_t written = 0;
    const WaveFormat adpcm{2, 1, 8000, 4096, 256, 4, 32, 0, false};
    // The refusal has to come before the output file is opened, or an empty file would be left
    // behind.
    EXPECT_EQ(AcmConvertToFile(reader, adpcm, kTargetFormat, 100, (dir / "out").c_str(), in.id(), written),
              TAVIK_E_NO_CONVERSION);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(GsmLayer, MsGsmWavLayoutByHand) {
    // Three bytes, an odd length, so that the writer has to add a pad byte.
    const Bytes data = {1, 2, 3};
    for (const std::uint32_t note1 : {0u, 7u}) {
        std::uint8_t buffer[256] = {};
        platform::MemoryInStream in(data.data(), data.size());
        platform::BoundedOutStream out(buffer, sizeof buffer);
        platform::RiffWriter writer(out);
        std::uint8_t copy[2];  // the data goes through in pieces
        ASSERT_EQ(WriteMsGsmForm(in, writer, kGsm8000Format, 1000, note1, 9, copy), TAVIK_OK);
        const Bytes wav(buffer, buffer + out.Size());
        const Bytes head = {'R', 'I', 'F', 'F'};
        ASSERT_TRUE(std::equal(head.begin(), head.end(), wav.begin()));
        // Little-endian fields: 0x1F40 is 8000, 0x0659 is 1625, and the closing 0x0140 is the 320
        // samples of a block.
        const Bytes fmt = {'f', 'm', 't',  ' ', 20, 0, 0,  0, 0x31, 0, 1, 0, 0x40, 0x1F,
                           0,   0,   0x59, 6,   0,  0, 65, 0, 0,    0, 2, 0, 0x40, 1};
        EXPECT_TRUE(std::equal(fmt.begin(), fmt.end(), wav.begin() + 12));
        // 0x03E8 is the 1000 samples passed in, which the writer takes as given: three data bytes
        // could not hold them.
        const Bytes fact = {'f', 'a', 'c', 't', 4, 0, 0, 0, 0xE8, 3, 0, 0};
        EXPECT_TRUE(std::equal(fact.begin(), fact.end(), wav.begin() + 40));
        // The payload starts at 12 + 28 + 12 + 8 = 60. A nonzero first note inserts a 48-byte
        // chunk before the data, which moves it to 108.
        const std::size_t dataAt = note1 == 0 ? 60 : 108;
        ASSERT_EQ(wav.size(), dataAt + 3 + 1);  // the pad byte of the odd data chunk
        EXPECT_EQ(std::memcmp(wav.data() + dataAt - 8, "data", 4), 0);
        // The RIFF size leaves out its own tag and size field but includes the pad byte.
        EXPECT_EQ(LoadU32le(wav.data() + 4), wav.size() - 8);
        if (note1 != 0) {
            EXPECT_EQ(std::memcmp(wav.data() + 52, "zelm", 4), 0);
            EXPECT_EQ(LoadU32le(wav.data() + 60), 7u);
            EXPECT_EQ(LoadU32le(wav.data() + 64), 9u);
            EXPECT_EQ(wav[60 + 24], 0xF0);
        }
    }
}

// ----- The file conversions ----------------------------------------------------

class MsGsmFiles : public ::testing::Test {
protected:
    ScratchDir dir;
    ScratchDir tmp;
    // Declared after tmp because it takes that directory's path. Members are destroyed in reverse
    // order, so the directory outlives the override.
    TmpOverride tmpOverride{tmp.path()};

    // Returns the full path. Writing a name again replaces the earlier contents, which the loops
    // below use.
    std::string Write(const std::string& name, const Bytes& b) {
        WriteBytes(dir / name, b);
        return dir / name;
    }
};

TEST_F(MsGsmFiles, IffToMSGsmCountsEverySampleAndPadsTheLastBlock) {
    struct Case {
        std::size_t samples;
        bool oddByte;
        std::uint32_t note1;
    };
    for (const Case c :
         {Case{1000, false, 0}, Case{1000, true, 0}, Case{0, false, 0}, Case{0, true, 0}, Case{640, false, 5}}) {
        const std::vector<std::int16_t> s = Speech(c.samples);
        Bytes iff = wavtest::Samples16(s);
        if (c.oddByte) iff.push_back(0x55);
        const std::string in = Write("in.iff", iff);
        ASSERT_EQ(TavikIffToMSGsm(in.c_str(), (dir / "out.wav").c_str(), c.note1, 3), TAVIK_OK);
        const Bytes wav = ReadBytes(dir / "out.wav");
        // The payload of the fact chunk, whose header is at 40. It holds the true length, 1000,
        // and not the 1280 samples of the four blocks that were encoded.
        EXPECT_EQ(LoadU32le(wav.data() + 48), c.samples);
        EXPECT_EQ(DataChunkOf(wav), LibgsmEncode(s)) << c.samples;
        // A block has 65 bytes, so the data is odd, and padded, exactly when the number of blocks
        // is odd. 1000 samples give 60 + 260 = 320 bytes; 640 samples with a note give 108 + 130 =
        // 238.
        EXPECT_EQ(wav.size(), (c.note1 ? 108u : 60u) + (c.samples + 319) / 320 * 65 + ((c.samples + 319) / 320 % 2));
        EXPECT_TRUE(tmp.List().empty());
    }
}

TEST_F(MsGsmFiles, MSGsmToIffAt8000HzIsLibgsmsDecodeWithNoTemporaryFile) {
    const Bytes data = LibgsmEncode(Speech(5000));
    const std::string in = Write("in.wav", GsmWav(data, 5000));
    ASSERT_EQ(TavikMSGsmToIff(in.c_str(), (dir / "out.iff").c_str(), 0, 0.0), TAVIK_OK);
    // 5000 samples fill 16 blocks, so the decode has 5120. The comparison holds the output to that
    // full length: it is not cut to the 5000 stated in the fact chunk.
    EXPECT_EQ(wavtest::ToSamples(ReadBytes(dir / "out.iff")), LibgsmDecode(data));
    EXPECT_TRUE(tmp.List().empty());
    // Round trip through our own writer.
    ASSERT_EQ(TavikIffToMSGsm((dir / "out.iff").c_str(), (dir / "again.wav").c_str(), 0, 0), TAVIK_OK);
    ASSERT_EQ(TavikMSGsmToIff((dir / "again.wav").c_str(), (dir / "again.iff").c_str(), 0, 0.0), TAVIK_OK);
    // Only the sizes can agree, since coding a second time is lossy. 5120 samples are whole
    // blocks, so the second pass adds no silence.
    EXPECT_EQ(ReadBytes(dir / "again.iff").size(), ReadBytes(dir / "out.iff").size());
}

// A source whose decoded PCM is not the target format goes through the WAV
// resampler: the result is TavikWavToIff's on a PCM WAV of the decoded PCM.
TEST_F(MsGsmFiles, OtherRatesAndPcmSourcesEqualTheWavConversion) {
    const Bytes data = LibgsmEncode(Speech(9000));
    // One decode serves both GSM rates below: the rate is only a header field, and the coded bytes
    // give the same samples whatever it says.
    const Bytes decoded = wavtest::Samples16(LibgsmDecode(data));
    // One run of 6000 values, read as 3000 two-channel frames by one case and as 6000 mono samples
    // by another.
    const Bytes stereo = wavtest::Samples16(Speech(6000, 3));
    struct Case {
        const char* name;
        Bytes source;  // given to TavikMSGsmToIff
        Bytes pcm;     // its PCM equivalent, given to TavikWavToIff
    };
    const Case cases[] = {
        {"gsm 16 kHz", GsmWav(data, 9000, 16000), Riff({Chunk("fmt ", Fmt(1, 1, 16000, 16)), Chunk("data", decoded)})},
        {"gsm 11025 Hz", GsmWav(data, 9000, 11025),
         Riff({Chunk("fmt ", Fmt(1, 1, 11025, 16)), Chunk("data", decoded)})},
        {"pcm stereo 22050", Riff({Chunk("fmt ", Fmt(1, 2, 22050, 16)), Chunk("data", stereo)}),
         Riff({Chunk("fmt ", Fmt(1, 2, 22050, 16)), Chunk("data", stereo)})},
        {"pcm 8000", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", stereo)}),
         Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", stereo)})},
    };
    for (const Case& c : cases) {
        for (const std::uint8_t mode : {0, 1, 2}) {
            const std::string in = Write("in.wav", c.source);
            const std::string ref = Write("ref.wav", c.pcm);
            ASSERT_EQ(TavikMSGsmToIff(in.c_str(), (dir / "out.iff").c_str(), mode, -20.0), TAVIK_OK) << c.name;
            ASSERT_EQ(TavikWavToIff(ref.c_str(), (dir / "ref.iff").c_str(), mode, -20.0), TAVIK_OK) << c.name;
            EXPECT_EQ(ReadBytes(dir / "out.iff"), ReadBytes(dir / "ref.iff")) << c.name << " mode " << int{mode};
            // Two empty files would also compare equal, so this makes the comparison above mean
            // something.
            EXPECT_FALSE(ReadBytes(dir / "out.iff").empty());
            EXPECT_TRUE(tmp.List().empty()) << c.name;
        }
    }
    // mu-law and A-law decode as the WAV reader decodes them.
    for (const std::uint16_t tag : {6, 7}) {
        Bytes bytes(3000);
        // 37 is odd, so 256 consecutive indices give 256 different bytes, and the 3000 bytes cover
        // every mu-law and A-law code.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
        const std::string in = Write("in.wav", Riff({Chunk("fmt ", Fmt(tag, 1, 16000, 8)), Chunk("data", bytes)}));
        ASSERT_EQ(TavikMSGsmToIff(in.c_str(), (dir / "out.iff").c_str(), 0, 0.0), TAVIK_OK);
        ASSERT_EQ(TavikWavToIff(in.c_str(), (dir / "ref.iff").c_str(), 0, 0.0), TAVIK_OK);
        EXPECT_EQ(ReadBytes(dir / "out.iff"), ReadBytes(dir / "ref.iff")) << tag;
    }
}

TEST_F(MsGsmFiles, CodesAndWhatStaysAfterAFailure) {
    const Bytes data = LibgsmEncode(Speech(2000));
    const std::string good = Write("good.wav", GsmWav(data, 2000));
    const std::string out = dir / "out.iff";
    EXPECT_EQ(TavikMSGsmToIff(nullptr, out.c_str(), 0, 0.0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikMSGsmToIff(good.c_str(), nullptr, 0, 0.0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikMSGsmToIff(good.c_str(), out.c_str(), 3, 0.0), TAVIK_E_BAD_OPTION);
    // The level is tested with mode 1, while the mode 0 calls here pass 0.0.
    EXPECT_EQ(TavikMSGsmToIff(good.c_str(), out.c_str(), 1, NAN), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(TavikMSGsmToIff((dir / "missing").c_str(), out.c_str(), 0, 0.0), TAVIK_E_OPEN_READ);
    EXPECT_EQ(TavikMSGsmToIff(Write("junk", Bytes(50, 9)).c_str(), out.c_str(), 0, 0.0), TAVIK_E_WAV_HEADER);
    // No PCM format for MS ADPCM; no stream for a two-channel GSM record.
    const std::string adpcm = Write("adpcm.wav", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 4)), Chunk("data", Bytes(512))}));
    EXPECT_EQ(TavikMSGsmToIff(adpcm.c_str(), out.c_str(), 0, 0.0), TAVIK_E_NO_SUGGESTED_FORMAT);
    // The format record is consistent for two channels, with an alignment of 130, so a PCM format
    // is still suggested and the failure comes one step later, with a different code than for
    // ADPCM.
    const std::string twoChannels = Write("two.wav", GsmWav(data, 2000, 8000, 2, 130));
    EXPECT_EQ(TavikMSGsmToIff(twoChannels.c_str(), out.c_str(), 0, 0.0), TAVIK_E_NO_CONVERSION);
    // Checked once for all the failures above, which share this output path: none of them may have
    // created it.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(tmp.List().empty());

    // A rate below 8000 Hz fails in the resampler; the decoded PCM stays.
    const std::string slow = Write("slow.wav", GsmWav(data, 2000, 6000));
    EXPECT_EQ(TavikMSGsmToIff(slow.c_str(), out.c_str(), 0, 0.0), TAVIK_E_NO_CONVERSION);
    // The directory was empty just before, so the one file is what this call left. 2000 samples
    // were coded as seven blocks, which decode to 2240 samples of two bytes.
    ASSERT_EQ(tmp.List().size(), 1u);
    EXPECT_EQ(ReadBytes(tmp.path() / tmp.List()[0]).size(), 2240u * 2);

    // The output is never the input.
    EXPECT_EQ(TavikMSGsmToIff(good.c_str(), good.c_str(), 0, 0.0), TAVIK_E_OPEN_WRITE);
    // With mode 1 the same clash is reported under another code than with mode 0.
    EXPECT_EQ(TavikMSGsmToIff(good.c_str(), good.c_str(), 1, -20.0), TAVIK_E_LEVEL_CREATE);
    const std::string iff = Write("in.iff", Bytes(1000, 0));
    EXPECT_EQ(TavikIffToMSGsm(iff.c_str(), iff.c_str(), 0, 0), TAVIK_E_OPEN_WRITE);
    // Both inputs are read back in full, since a refusal that came after truncating the file would
    // return the same codes.
    EXPECT_EQ(ReadBytes(good), GsmWav(data, 2000));
    EXPECT_EQ(ReadBytes(iff), Bytes(1000, 0));

    EXPECT_EQ(TavikIffToMSGsm(nullptr, out.c_str(), 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikIffToMSGsm((dir / "missing").c_str(), out.c_str(), 0, 0), TAVIK_E_OPEN_READ);
    // An output that cannot be made: the GSM data's temporary file is deleted
    // whatever the result.
    const std::size_t before = tmp.List().size();
    EXPECT_EQ(TavikIffToMSGsm(iff.c_str(), (dir / "no/such/dir.wav").c_str(), 0, 0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(tmp.List().size(), before);
}

}  // namespace
}  // namespace tavik
