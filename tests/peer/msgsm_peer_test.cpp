// MS GSM WAV files and raw GSM files against other writers and readers:
// sox and ffmpeg (MS GSM WAV), toast and sox (raw 33-byte frames), with
// libgsm as the reference decoder of every file's data. All of them code
// with libgsm, so the comparisons are exact: files they write decode here to
// libgsm's decode of their data, files written here decode there as libgsm
// decodes them, and an encoding from the same samples gives the same bytes.
//
// The inputs are cuts of the bundled speech whose lengths are not a whole
// number of GSM blocks, so the zero-padded last block is always in play.
// The tools are installed by scripts/install-deps.sh and are required.
#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../speech_sample.h"
#include "../wav_fixture.h"
#include "tavik.h"

namespace tavik {
namespace {

using namespace wavtest;
using Samples = std::vector<std::int16_t>;

constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kPairBytes = 65;
constexpr std::size_t kFrameSamples = 160;
constexpr std::size_t kPairSamples = 320;

// The "fmt " body that the library, sox and ffmpeg all write at 8000 Hz.
const Bytes kGsmRecord = {0x31, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x59, 0x06,
                          0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x40, 0x01};

// ---------------------------------------------------------------------------
// libgsm as the reference coder
// ---------------------------------------------------------------------------

struct GsmCloser {
    void operator()(::gsm g) const noexcept { gsm_destroy(g); }
};
using Gsm = std::unique_ptr<std::remove_pointer_t<::gsm>, GsmCloser>;

Gsm MakeGsm(bool wav49) {
    Gsm g(gsm_create());
    int on = wav49 ? 1 : 0;
    gsm_option(g.get(), GSM_OPT_WAV49, &on);
    return g;
}

// The 65-byte pairs of `data` decoded with libgsm's WAV49 option (the
// second frame read from 33 bytes in). A last half pair of 33 bytes decodes
// to its one frame; anything shorter is left undecoded.
Samples DecodeWav49(const Bytes& data) {
    const Gsm g = MakeGsm(true);
    Samples out;
    gsm_signal frame[kFrameSamples];
    std::size_t at = 0;
    for (; at + kPairBytes <= data.size(); at += kPairBytes) {
        Bytes pair(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + kPairBytes));
        EXPECT_EQ(gsm_decode(g.get(), pair.data(), frame), 0);
        out.insert(out.end(), frame, frame + kFrameSamples);
        EXPECT_EQ(gsm_decode(g.get(), pair.data() + 33, frame), 0);
        out.insert(out.end(), frame, frame + kFrameSamples);
    }
    if (data.size() - at >= kFrameBytes) {
        Bytes half(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
        half.resize(kPairBytes, 0);
        EXPECT_EQ(gsm_decode(g.get(), half.data(), frame), 0);
        out.insert(out.end(), frame, frame + kFrameSamples);
    }
    return out;
}

// The whole 33-byte frames of `raw` decoded by libgsm; every frame must
// carry the signature nibble 0xD (libgsm refuses it otherwise).
Samples DecodeRaw(const Bytes& raw) {
    const Gsm g = MakeGsm(false);
    Samples out;
    gsm_signal frame[kFrameSamples];
    for (std::size_t at = 0; at + kFrameBytes <= raw.size(); at += kFrameBytes) {
        Bytes f(raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
        EXPECT_EQ(gsm_decode(g.get(), f.data(), frame), 0) << "frame " << at / kFrameBytes;
        out.insert(out.end(), frame, frame + kFrameSamples);
    }
    return out;
}

// ---------------------------------------------------------------------------
// RIFF files, read without the library
// ---------------------------------------------------------------------------

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The chunks of a RIFF WAVE file by id, and their order.
struct Riff {
    bool ok = false;
    std::uint32_t riffSize = 0;
    std::vector<std::string> order;
    std::map<std::string, Bytes> chunk;
    std::uint32_t fact() const { return chunk.count("fact") ? Le32(chunk.at("fact"), 0) : 0xFFFFFFFF; }
    const Bytes& data() const { return chunk.at("data"); }
};

Riff ParseRiff(const Bytes& f) {
    Riff r;
    if (f.size() < 12 || std::string(f.begin(), f.begin() + 4) != "RIFF" ||
        std::string(f.begin() + 8, f.begin() + 12) != "WAVE") {
        return r;
    }
    r.riffSize = Le32(f, 4);
    std::size_t at = 12;
    while (at + 8 <= f.size()) {
        const std::string id(f.begin() + static_cast<std::ptrdiff_t>(at),
                             f.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = Le32(f, at + 4);
        if (at + 8 + size > f.size()) return r;
        r.order.push_back(id);
        r.chunk[id] = Bytes(f.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            f.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    r.ok = at == f.size() && r.chunk.count("fmt ") && r.chunk.count("data");
    return r;
}

// `data` without a last partial pair.
Bytes WholePairs(Bytes data) {
    data.resize(data.size() / kPairBytes * kPairBytes);
    return data;
}

std::string Hex(const Bytes& b, std::size_t from, std::size_t to) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = from; i < std::min(to, b.size()); ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
        s += (i - from) % 16 == 15 ? '\n' : ' ';
    }
    return s;
}

// ---------------------------------------------------------------------------
// The peers, as subprocesses
// ---------------------------------------------------------------------------

bool OnPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What each peer is asked to do, with IN and OUT in place of the files.
const std::map<std::string, std::string> kCommands = {
    {"sox encode msgsm", "sox -V1 -t raw -r RATE -e signed -b 16 -c 1 IN -t wav -e gsm-full-rate OUT"},
    {"ffmpeg encode msgsm", "ffmpeg -nostdin -loglevel error -y -f s16le -ar 8000 -ac 1 -i IN -c:a gsm_ms OUT"},
    {"sox encode raw", "sox -V1 -t raw -r 8000 -e signed -b 16 -c 1 IN -t gsm OUT"},
    {"toast encode raw", "toast -l -c < IN > OUT"},
    {"sox decode msgsm", "sox -V1 IN -t raw -e signed -b 16 OUT"},
    {"ffmpeg decode msgsm", "ffmpeg -nostdin -loglevel error -y -i IN -f s16le -ac 1 OUT"},
    {"sox decode raw", "sox -V1 -t gsm IN -t raw -e signed -b 16 OUT"},
    {"toast decode raw", "toast -d -l -c < IN > OUT"},
};

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
        s.replace(at, what.size(), with);
    }
    return s;
}

class MsGsmPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::filesystem::create_directory(dir_.path() / "tmp");
        for (const char* tool : {"sox", "ffmpeg", "toast"}) {
            ASSERT_TRUE(OnPath(tool)) << tool << " is not on PATH (scripts/install-deps.sh installs it)";
        }
    }

    std::string Path(const std::string& name) const { return dir_ / name; }

    // Runs the peer's `job` from file `in` to file `out` (names in the
    // scratch folder); false, with the tool's messages, when it fails.
    bool Peer(const std::string& job, const std::string& in, const std::string& out, unsigned rate = 8000) {
        std::string cmd = Replace(kCommands.at(job), "IN", "'" + Path(in) + "'");
        cmd = Replace(cmd, "OUT", "'" + Path(out) + "'");
        cmd = Replace(cmd, "RATE", std::to_string(rate));
        std::filesystem::remove(Path(out));
        const std::string log = Path("peer.log");
        if (std::system((cmd + " 2>'" + log + "'").c_str()) == 0) return true;
        const Bytes text = ReadBytes(log);
        ADD_FAILURE() << job << " failed: " << cmd << "\n" << std::string(text.begin(), text.end());
        return false;
    }

    // The first `count` samples of the speech in file `name`.
    Samples WriteSpeech(const std::string& name, std::size_t count) {
        Samples s(speech_.begin(), speech_.begin() + static_cast<std::ptrdiff_t>(count));
        WriteBytes(Path(name), Samples16(s));
        return s;
    }

    bool TmpIsEmpty() const { return std::filesystem::is_empty(dir_.path() / "tmp"); }

    static inline const Samples speech_ = LoadSpeechSample();
    ScratchDir dir_;
    TmpOverride tmp_{dir_.path() / "tmp"};
};

// Cuts of the speech: one sample, around a frame and a block, a few
// seconds, the whole sample (70947 samples); none a whole number of blocks.
const std::size_t kLengths[] = {1, 159, 161, 321, 4001, 70947};

// ---------------------------------------------------------------------------
// MS GSM WAV files
// ---------------------------------------------------------------------------

// sox's and ffmpeg's MS GSM files decode here to libgsm's decode of their
// data chunk, every block of it whatever "fact" says (ffmpeg rounds it up to
// whole blocks and adds a LIST chunk before the data).
TEST_F(MsGsmPeer, PeerFilesDecodeToLibgsmsDecodeOfTheirData) {
    ASSERT_EQ(speech_.size(), 70947u) << "the bundled speech sample";
    for (const char* writer : {"sox", "ffmpeg"}) {
        for (const std::size_t n : kLengths) {
            SCOPED_TRACE(std::string(writer) + ", " + std::to_string(n) + " samples");
            WriteSpeech("in.raw", n);
            ASSERT_TRUE(Peer(std::string(writer) + " encode msgsm", "in.raw", "peer.wav"));
            const Riff peer = ParseRiff(ReadBytes(Path("peer.wav")));
            ASSERT_TRUE(peer.ok);
            EXPECT_EQ(peer.chunk.at("fmt "), kGsmRecord);
            // sox counts the RIFF pad byte after an odd number of pairs in
            // its data chunk's size: a byte that is not a block.
            const std::size_t pairs = (n + kPairSamples - 1) / kPairSamples;
            const bool sox = std::string(writer) == "sox";
            ASSERT_EQ(peer.data().size(), pairs * kPairBytes + (sox ? pairs % 2 : 0));

            ASSERT_EQ(TavikMSGsmToIff(Path("peer.wav").c_str(), Path("out.iff").c_str(), 0, 0.0), TAVIK_OK);
            const Samples ours = ToSamples(ReadBytes(Path("out.iff")));
            EXPECT_EQ(ours.size(), pairs * kPairSamples);
            EXPECT_TRUE(ours == DecodeWav49(peer.data()));
            EXPECT_TRUE(TmpIsEmpty());
        }
    }
}

// The files written here decode in sox and in ffmpeg (its own GSM decoder)
// to libgsm's decode of their data, and libgsm decodes them to a whole
// number of blocks covering every input sample.
TEST_F(MsGsmPeer, OurFilesDecodeInSoxAndFfmpegAsLibgsmDecodesThem) {
    for (const std::size_t n : kLengths) {
        SCOPED_TRACE(std::to_string(n) + " samples");
        WriteSpeech("in.iff", n);
        ASSERT_EQ(TavikIffToMSGsm(Path("in.iff").c_str(), Path("ours.wav").c_str(), 0, 0), TAVIK_OK);
        const Riff ours = ParseRiff(ReadBytes(Path("ours.wav")));
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(ours.fact(), n);
        const Samples reference = DecodeWav49(ours.data());
        ASSERT_EQ(reference.size(), (n + kPairSamples - 1) / kPairSamples * kPairSamples);
        for (const char* reader : {"sox", "ffmpeg"}) {
            ASSERT_TRUE(Peer(std::string(reader) + " decode msgsm", "ours.wav", "peer.raw"));
            EXPECT_TRUE(ToSamples(ReadBytes(Path("peer.raw"))) == reference) << reader;
        }
        EXPECT_TRUE(TmpIsEmpty());
    }
}

// The same samples encoded here and by sox give the same file byte for
// byte: the same format record, "fact" with the sample count, the last block
// completed with silence, but for one field: after an odd number of pairs
// sox declares the data one byte longer, its pad byte included, where ours
// declares the 65 bytes a pair and pads after the chunk, as RIFF has it (and
// as ffmpeg writes it). With a note, ours is that file with the 48-byte
// "zelm" chunk between "fact" and "data". An IFF with an odd last byte
// encodes as the samples before it. ffmpeg's data is the same too (its
// header is not: "fact" in whole blocks and a LIST chunk).
TEST_F(MsGsmPeer, OurFilesEqualSoxsByteForByte) {
    std::vector<std::size_t> lengths(std::begin(kLengths), std::end(kLengths));
    lengths.push_back(0);
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(std::to_string(n) + " samples");
        const Samples s = WriteSpeech("in.raw", n);
        ASSERT_TRUE(Peer("sox encode msgsm", "in.raw", "sox.wav"));
        Bytes sox = ReadBytes(Path("sox.wav"));
        ASSERT_GE(sox.size(), 60u);
        const std::size_t pairs = (n + kPairSamples - 1) / kPairSamples;
        EXPECT_EQ(Le32(sox, 56), pairs * kPairBytes + pairs % 2) << "sox's data size";
        for (int i = 0; i < 4; ++i) sox[56 + i] = static_cast<std::uint8_t>(pairs * kPairBytes >> (8 * i));

        ASSERT_EQ(TavikIffToMSGsm(Path("in.raw").c_str(), Path("ours.wav").c_str(), 0, 0), TAVIK_OK);
        const Bytes ours = ReadBytes(Path("ours.wav"));
        EXPECT_TRUE(ours == sox) << "ours:\n" << Hex(ours, 0, 64) << "\nsox (data size as ours):\n" << Hex(sox, 0, 64);

        Bytes odd = Samples16(s);
        odd.push_back(0x5A);
        WriteBytes(Path("odd.iff"), odd);
        ASSERT_EQ(TavikIffToMSGsm(Path("odd.iff").c_str(), Path("odd.wav").c_str(), 0, 0), TAVIK_OK);
        EXPECT_TRUE(ReadBytes(Path("odd.wav")) == sox) << "the odd last byte";

        ASSERT_EQ(TavikIffToMSGsm(Path("in.raw").c_str(), Path("note.wav").c_str(), 7, 9), TAVIK_OK);
        Bytes noted = ReadBytes(Path("note.wav"));
        ASSERT_GE(noted.size(), 100u);
        EXPECT_EQ(std::string(noted.begin() + 52, noted.begin() + 56), "zelm");
        noted.erase(noted.begin() + 52, noted.begin() + 100);
        const std::uint32_t riff = Le32(noted, 4) - 48;
        for (int i = 0; i < 4; ++i) noted[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
        EXPECT_TRUE(noted == sox) << "with the note taken out";

        if (n == 0) continue;  // ffmpeg's empty file declares one sample
        ASSERT_TRUE(Peer("ffmpeg encode msgsm", "in.raw", "ffmpeg.wav"));
        const Riff ffmpeg = ParseRiff(ReadBytes(Path("ffmpeg.wav")));
        ASSERT_TRUE(ffmpeg.ok);
        EXPECT_EQ(ffmpeg.chunk.at("fmt "), kGsmRecord);
        EXPECT_TRUE(ffmpeg.data() == ParseRiff(ours).data());
    }
}

// ---------------------------------------------------------------------------
// Raw GSM files
// ---------------------------------------------------------------------------

// Raw files from toast and sox repack into MS GSM files whose data libgsm,
// and TavikMSGsmToIff, decode as libgsm decodes the raw frames (an odd frame
// count ends the data with a 33-byte half pair, decoded to its frame), with
// 160 samples a frame in "fact"; sox reads
// the whole pairs of them as libgsm does. The data equals, up to the half
// pair's last nibble, what sox writes as MS GSM from the same samples.
TEST_F(MsGsmPeer, PeerRawFilesRepackToMsGsmThatDecodesAsTheirFrames) {
    for (const char* writer : {"toast", "sox"}) {
        for (const std::size_t n : kLengths) {
            SCOPED_TRACE(std::string(writer) + ", " + std::to_string(n) + " samples");
            WriteSpeech("in.raw", n);
            ASSERT_TRUE(Peer(std::string(writer) + " encode raw", "in.raw", "peer.gsm"));
            const Bytes raw = ReadBytes(Path("peer.gsm"));
            const std::size_t frames = (n + kFrameSamples - 1) / kFrameSamples;
            ASSERT_EQ(raw.size(), frames * kFrameBytes);

            ASSERT_EQ(TavikGsmRawToMS(Path("peer.gsm").c_str(), Path("ours.wav").c_str()), TAVIK_OK);
            const Bytes file = ReadBytes(Path("ours.wav"));
            const Riff ours = ParseRiff(file);
            ASSERT_TRUE(ours.ok) << Hex(file, 0, 64);
            EXPECT_EQ((std::vector<std::string>{"fmt ", "fact", "data"}), ours.order);
            EXPECT_EQ(ours.chunk.at("fmt "), kGsmRecord);
            EXPECT_EQ(ours.fact(), frames * kFrameSamples);
            EXPECT_EQ(ours.data().size(), frames / 2 * kPairBytes + frames % 2 * kFrameBytes);
            EXPECT_TRUE(DecodeWav49(ours.data()) == DecodeRaw(raw));
            ASSERT_EQ(TavikMSGsmToIff(Path("ours.wav").c_str(), Path("ours.iff").c_str(), 0, 0.0), TAVIK_OK);
            EXPECT_TRUE(ToSamples(ReadBytes(Path("ours.iff"))) == DecodeRaw(raw)) << "decoded here, half pair too";

            ASSERT_TRUE(Peer("sox encode msgsm", "in.raw", "sox.wav"));
            const Bytes sox = WholePairs(ParseRiff(ReadBytes(Path("sox.wav"))).data());
            const Bytes& data = ours.data();
            if (frames % 2 == 0) {
                EXPECT_TRUE(data == sox);
            } else {
                ASSERT_EQ(data.size() + 32, sox.size());
                EXPECT_TRUE(std::equal(data.begin(), data.end() - 1, sox.begin()));
                EXPECT_EQ(data.back(), sox[data.size() - 1] & 0x0F) << "the half pair's last byte";
            }

            // sox, reading our file: the whole pairs as libgsm decodes them.
            if (frames >= 2) {
                ASSERT_TRUE(Peer("sox decode msgsm", "ours.wav", "sox.raw"));
                const Samples heard = ToSamples(ReadBytes(Path("sox.raw")));
                const Samples reference = DecodeRaw(raw);
                const std::size_t whole = frames / 2 * kPairSamples;
                ASSERT_GE(heard.size(), whole);
                EXPECT_TRUE(
                    std::equal(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(whole), reference.begin()));
            }
            EXPECT_TRUE(TmpIsEmpty());
        }
    }
}

// MS GSM files from sox and from this library repack into raw frames that
// toast and sox decode as libgsm decodes the MS data, and that are toast's
// own encoding of the same samples, frame for frame (the MS data has one
// silent frame more when the frame count is odd). The byte that sox counts
// in its data after an odd number of pairs codes no frame and gives none.
TEST_F(MsGsmPeer, MsGsmFilesRepackToRawFramesThatToastAndSoxRead) {
    for (const char* writer : {"sox", "tavik"}) {
        for (const std::size_t n : kLengths) {
            SCOPED_TRACE(std::string(writer) + ", " + std::to_string(n) + " samples");
            WriteSpeech("in.raw", n);
            if (std::string(writer) == "sox") {
                ASSERT_TRUE(Peer("sox encode msgsm", "in.raw", "ms.wav"));
            } else {
                ASSERT_EQ(TavikIffToMSGsm(Path("in.raw").c_str(), Path("ms.wav").c_str(), 0, 0), TAVIK_OK);
            }
            const Bytes data = ParseRiff(ReadBytes(Path("ms.wav"))).data();

            ASSERT_EQ(TavikGsmMSToRaw(Path("ms.wav").c_str(), Path("ours.gsm").c_str()), TAVIK_OK);
            const Bytes raw = ReadBytes(Path("ours.gsm"));
            ASSERT_EQ(raw.size(), data.size() / kPairBytes * 2 * kFrameBytes);
            const Samples reference = DecodeWav49(data);
            EXPECT_TRUE(DecodeRaw(raw) == reference);
            for (const char* reader : {"toast", "sox"}) {
                ASSERT_TRUE(Peer(std::string(reader) + " decode raw", "ours.gsm", "peer.raw"));
                EXPECT_TRUE(ToSamples(ReadBytes(Path("peer.raw"))) == reference) << reader;
            }
            ASSERT_TRUE(Peer("toast encode raw", "in.raw", "toast.gsm"));
            const Bytes toast = ReadBytes(Path("toast.gsm"));
            ASSERT_GE(raw.size(), toast.size());
            EXPECT_TRUE(std::equal(toast.begin(), toast.end(), raw.begin()));
            EXPECT_TRUE(TmpIsEmpty());
        }
    }
}

// A 16 kHz MS GSM file from sox is decoded, resampled to 8000 Hz and encoded
// again: the raw frames, about half as many as the file holds, are toast's
// encoding of what TavikMSGsmToIff makes of the same file (both resample
// alike), and toast and sox decode them.
TEST_F(MsGsmPeer, A16kHzFileIsReencodedAt8000Hz) {
    WriteSpeech("in.raw", speech_.size());
    ASSERT_TRUE(Peer("sox encode msgsm", "in.raw", "16k.wav", 16000));
    const Bytes file = ReadBytes(Path("16k.wav"));
    const Riff wide = ParseRiff(file);
    ASSERT_TRUE(wide.ok);
    ASSERT_EQ(Le32(wide.chunk.at("fmt "), 4), 16000u) << Hex(file, 0, 64);
    const std::size_t wideFrames = wide.data().size() / kPairBytes * 2;

    ASSERT_EQ(TavikGsmMSToRaw(Path("16k.wav").c_str(), Path("ours.gsm").c_str()), TAVIK_OK);
    EXPECT_TRUE(TmpIsEmpty());
    const Bytes raw = ReadBytes(Path("ours.gsm"));
    ASSERT_EQ(raw.size() % kFrameBytes, 0u);
    const std::size_t frames = raw.size() / kFrameBytes;
    EXPECT_EQ(frames % 2, 0u) << "whole blocks of the re-encoding";
    EXPECT_NEAR(double(frames), wideFrames / 2.0, 2.0);

    ASSERT_EQ(TavikMSGsmToIff(Path("16k.wav").c_str(), Path("8k.iff").c_str(), 0, 0.0), TAVIK_OK);
    const std::size_t samples = ReadBytes(Path("8k.iff")).size() / 2;
    EXPECT_EQ(frames, (samples + kPairSamples - 1) / kPairSamples * 2);
    ASSERT_TRUE(Peer("toast encode raw", "8k.iff", "toast.gsm"));
    const Bytes toast = ReadBytes(Path("toast.gsm"));
    ASSERT_LE(toast.size(), raw.size());
    EXPECT_TRUE(std::equal(toast.begin(), toast.end(), raw.begin()));

    const Samples reference = DecodeRaw(raw);
    for (const char* reader : {"toast", "sox"}) {
        ASSERT_TRUE(Peer(std::string(reader) + " decode raw", "ours.gsm", "peer.raw"));
        EXPECT_TRUE(ToSamples(ReadBytes(Path("peer.raw"))) == reference) << reader;
    }
}

}  // namespace
}  // namespace tavik
