// RIFF on streams: the WAV of TavikIffToWav written through RiffWriter into
// a caller's buffer and into a file, byte for byte the export's file; read
// back through RiffReader over memory; a buffer too small for it is never
// overrun; and a WAV cut anywhere reads from memory as it does from a file.
#include "platform/riff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/stream_io.h"
#include "tavik.h"
#include "voice/wav_format.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;

Bytes SomeIff(std::size_t bytes) {
    Bytes iff(bytes);
    for (std::size_t i = 0; i < iff.size(); ++i) iff[i] = static_cast<std::uint8_t>(i * 29 + 3);
    return iff;
}

// WriteIffWav into a bounded buffer of `capacity` bytes; the result, with
// the bytes written in `wav`.
TavikResult WavInMemory(const Bytes& iff, std::uint32_t note1, std::uint32_t note2, std::size_t capacity, Bytes& wav) {
    platform::MemoryInStream in(iff.data(), iff.size());
    wav.assign(capacity, 0xEE);
    platform::BoundedOutStream out(wav.data(), wav.size());
    platform::RiffWriter writer(out);
    const TavikResult r = WriteIffWav(in, writer, note1, note2);
    wav.resize(out.Size());
    return r;
}

TEST(RiffStreams, TheWavOfIffToWavInMemoryAndInAFileIsTheExportsFile) {
    ScratchDir dir;
    const std::string iffPath = dir / "in.iff";
    const std::string exported = dir / "export.wav";
    const std::string written = dir / "writer.wav";
    struct Case {
        std::size_t bytes;
        std::uint32_t note1, note2;
    };
    // Empty, odd (a pad byte) and more than one copy block; with and without the note.
    for (const Case& c : {Case{0, 0, 0}, Case{7, 0, 9}, Case{7, 0xFFFFFFFF, 0xABCDEF01}, Case{20001, 3, 4}}) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, note " + std::to_string(c.note1));
        const Bytes iff = SomeIff(c.bytes);
        WriteBytes(iffPath, iff);
        ASSERT_EQ(TavikIffToWav(iffPath.c_str(), exported.c_str(), c.note1, c.note2), TAVIK_OK);
        const Bytes expected = ReadBytes(exported);

        Bytes memory;
        ASSERT_EQ(WavInMemory(iff, c.note1, c.note2, expected.size() + 100, memory), TAVIK_OK);
        EXPECT_EQ(memory, expected);

        platform::File file = platform::File::CreateOutput(written.c_str());
        ASSERT_TRUE(file.ok());
        platform::MemoryInStream in(iff.data(), iff.size());
        platform::RiffWriter writer(file);
        ASSERT_EQ(WriteIffWav(in, writer, c.note1, c.note2), TAVIK_OK);
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(ReadBytes(written), expected);

        // Back through the reader, from memory: the target format and the samples.
        platform::MemoryInStream back(memory.data(), memory.size());
        platform::RiffReader reader(back);
        std::uint8_t record[kWavFormatBufferBytes] = {};
        std::uint32_t recordBytes = 0;
        std::uint32_t dataSize = 0;
        ASSERT_EQ(WavReadHeader(reader, record, recordBytes, dataSize), TAVIK_OK);
        EXPECT_EQ(recordBytes, kWaveFormatRecordBytes);
        EXPECT_TRUE(IsTargetFormat(ParseWaveFormat(std::span<const std::uint8_t>(record, recordBytes))));
        ASSERT_EQ(dataSize, c.bytes);
        Bytes data(dataSize + 10);
        ASSERT_EQ(reader.Read(data.data(), data.size()), static_cast<std::int64_t>(dataSize + (dataSize & 1)));
        data.resize(dataSize);
        EXPECT_EQ(data, iff);
    }
}

// The whole WAV needs 46 + 48 + 8 bytes here: every smaller buffer gives a
// code, and nothing past its capacity is touched.
TEST(RiffStreams, ABufferTooSmallForTheWavIsNeverOverrun) {
    const Bytes iff = SomeIff(8);
    Bytes whole;
    ASSERT_EQ(WavInMemory(iff, 1, 2, 1000, whole), TAVIK_OK);
    ASSERT_EQ(whole.size(), 102u);
    for (std::size_t capacity = 0; capacity < whole.size(); ++capacity) {
        Bytes buffer(whole.size() + 16, 0xEE);
        platform::MemoryInStream in(iff.data(), iff.size());
        platform::BoundedOutStream out(buffer.data(), capacity);
        platform::RiffWriter writer(out);
        const TavikResult r = WriteIffWav(in, writer, 1, 2);
        EXPECT_TRUE(r == TAVIK_E_SYSTEM_CALL || r == TAVIK_E_WRITE) << capacity << ": " << r;
        for (std::size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << capacity << " at " << i;
    }
}

// Skipped body bytes of a memory stream, which cannot seek past its end,
// are written as zeros.
TEST(RiffStreams, SkipOnAMemoryStreamWritesZeros) {
    Bytes buffer(64, 0xEE);
    platform::BoundedOutStream out(buffer.data(), buffer.size());
    platform::RiffWriter writer(out);
    platform::Chunk riff, data;
    ASSERT_TRUE(writer.CreateRiff(Tag4("WAVE"), riff));
    ASSERT_TRUE(writer.CreateChunk(Tag4("data"), data));
    ASSERT_TRUE(writer.Skip(5));
    const std::uint8_t tail = 7;
    ASSERT_TRUE(writer.Write(&tail, 1));
    ASSERT_TRUE(writer.Ascend(data));
    ASSERT_TRUE(writer.Ascend(riff));
    buffer.resize(out.Size());
    EXPECT_EQ(buffer, Riff({Chunk("data", {0, 0, 0, 0, 0, 7})}));
}

// Every cut of a WAV: the reader over memory finds what the reader over the
// file finds, and reads the same bytes of the data chunk.
TEST(RiffStreams, ACutWavReadsFromMemoryAsFromAFile) {
    ScratchDir dir;
    const std::string path = dir / "cut.wav";
    const Bytes whole = Riff({Chunk("LIST", {'a', 'b', 'c'}), Chunk("fmt ", Fmt(1, 2, 11025, 16, 18)),
                              Chunk("junk", {1}), Chunk("data", Samples16({1, 2, 3, 4, 5}))});
    struct Seen {
        TavikResult result;
        std::uint32_t dataSize;
        std::int64_t got;
        Bytes data;
        bool operator==(const Seen&) const = default;
    };
    auto read = [](platform::InStream& in) {
        platform::RiffReader reader(in);
        std::uint8_t record[kWavFormatBufferBytes] = {};
        std::uint32_t recordBytes = 0;
        Seen s{};
        s.result = WavReadHeader(reader, record, recordBytes, s.dataSize);
        if (s.result == TAVIK_OK) {
            s.data.resize(64);
            s.got = reader.Read(s.data.data(), s.data.size());
            s.data.resize(s.got > 0 ? static_cast<std::size_t>(s.got) : 0);
            s.got = reader.Read(s.data.data(), 1);  // at the end: nothing, and no failure
        }
        return s;
    };
    std::size_t accepted = 0;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        WriteBytes(path, cut);
        platform::File file = platform::File::OpenRead(path.c_str());
        ASSERT_TRUE(file.ok());
        platform::MemoryInStream memory(cut.data(), cut.size());
        const Seen fromFile = read(file);
        const Seen fromMemory = read(memory);
        EXPECT_EQ(fromMemory, fromFile) << n;
        accepted += fromFile.result == TAVIK_OK;
    }
    EXPECT_EQ(accepted, 11u);  // from the data chunk's header on
}

}  // namespace
}  // namespace tavik
