// The format record, WavReadHeader and the WAV writer.
#include "wav_format.h"

#include <algorithm>

#include "../common/bytes.h"
#include "../common/heap.h"

namespace tavik {
namespace {

// Reads the front of a WAV file into a format record and a data size, and writes WAV files chunk
// by chunk through a RiffWriter. On the reading side WavReadHeader delivers raw record bytes,
// ParseWaveFormat decodes them, and IsTargetFormat tells the importers whether the samples can be
// copied as they are. On the writing side WriteIffWav opens the form and calls the format, note
// and data writers in file order. The first step that fails ends the call with its code, and
// chunks still open then are not ascended.
constexpr std::uint32_t kWaveId = Tag4("WAVE");
constexpr std::uint32_t kFormatId = Tag4("fmt ");
constexpr std::uint32_t kDataId = Tag4("data");

// Copies everything `samples` holds from its position on into the open
// chunk through `buffer`, then ascends out of it.
TavikResult CopyIntoChunk(platform::RiffWriter& wav, platform::Chunk& chunk, platform::InStream& samples,
                          std::span<std::uint8_t> buffer) noexcept {
    for (;;) {
        const std::size_t got = samples.Read(buffer.data(), buffer.size());
        // Asked before the zero count is looked at, so that a failed read is not taken for the end
        // of the samples.
        if (samples.Failed()) return TAVIK_E_READ;
        if (got == 0) break;
        if (!wav.Fits(got)) return TAVIK_E_SYSTEM_CALL;
        if (!wav.Write(buffer.data(), got)) return TAVIK_E_WRITE;
    }
    if (!wav.Ascend(chunk)) return TAVIK_E_SYSTEM_CALL;
    return TAVIK_OK;
}

}  // namespace

// Reads the fields in file order, so the order of these calls is the layout. A 16-byte record
// leaves extraBytes at 0, and an 18-byte one fills it.
WaveFormat ParseWaveFormat(std::span<const std::uint8_t> record) noexcept {
    ByteReader r(record);
    WaveFormat f;
    f.tag = r.u16le();
    f.channels = r.u16le();
    f.samplesPerSec = r.u32le();
    f.avgBytesPerSec = r.u32le();
    f.blockAlign = r.u16le();
    f.bitsPerSample = r.u16le();
    if (!r.ok()) return WaveFormat{};
    if (r.remaining() >= 2) f.extraBytes = r.u16le();
    // The sub-format begins at 18 + 2 + 4 = 24, so 26 bytes are enough: a 40-byte extensible
    // record cut to the 32-byte buffer still yields it.
    if (record.size() >= kWaveFormatSubFormatAt + 2) {
        r.seek(kWaveFormatSubFormatAt);
        f.subFormat = r.u16le();
        f.hasSubFormat = true;
    }
    return f;
}

// An extensible record of 8000 Hz, 16-bit mono PCM fails on its tag, so the importers send it
// through WavDataToIff instead of copying it.
bool IsTargetFormat(const WaveFormat& f) noexcept {
    const WaveFormat& t = kTargetFormat;
    return f.tag == t.tag && f.channels == t.channels && f.samplesPerSec == t.samplesPerSec &&
           f.avgBytesPerSec == t.avgBytesPerSec && f.blockAlign == t.blockAlign && f.bitsPerSample == t.bitsPerSample;
}

TavikResult WavReadHeader(platform::RiffReader& file, std::span<std::uint8_t> format, std::uint32_t& formatBytes,
                          std::uint32_t& dataSize) noexcept {
    platform::Chunk riff;
    platform::Chunk fmt;
    platform::Chunk data;
    if (!file.DescendRiff(kWaveId, riff)) return TAVIK_E_WAV_HEADER;
    if (!file.Descend(riff, kFormatId, fmt)) return TAVIK_E_WAV_HEADER;
    // The fixed fields must all be there; a longer record than the buffer
    // holds (WAVE_FORMAT_EXTENSIBLE has 40 bytes) is cut to the buffer.
    if (fmt.size < kWaveFormatMinBytes || format.size() < kWaveFormatMinBytes) return TAVIK_E_WAV_HEADER;
    const std::size_t keep = std::min<std::size_t>(fmt.size, format.size());
    // The exact comparison catches both a negative result and a short read.
    if (file.Read(format.data(), keep) != static_cast<std::int64_t>(keep)) return TAVIK_E_WAV_HEADER;
    // The data chunk is a sibling of the format chunk inside the form, so the reader must leave
    // the one before it looks for the other.
    if (!file.Ascend(fmt)) return TAVIK_E_WAV_HEADER;
    if (!file.Descend(riff, kDataId, data)) return TAVIK_E_WAV_HEADER;
    // Both results are set only once every step has succeeded; `format` may already be filled when
    // a later step fails.
    formatBytes = static_cast<std::uint32_t>(keep);
    dataSize = data.size;
    return TAVIK_OK;
}

// ----- Writing ---------------------------------------------------------------

TavikResult WriteChunk(platform::RiffWriter& wav, std::uint32_t id, std::span<const std::uint8_t> body) noexcept {
    platform::Chunk chunk;
    if (!wav.CreateChunk(id, chunk)) return TAVIK_E_SYSTEM_CALL;
    if (!wav.Write(body.data(), body.size())) return TAVIK_E_WRITE;
    if (!wav.Ascend(chunk)) return TAVIK_E_SYSTEM_CALL;
    return TAVIK_OK;
}

// Must keep the field order that ParseWaveFormat reads. The extra size is left to the caller.
void PutFormatFields(ByteWriter& w, const WaveFormat& format) noexcept {
    w.u16le(format.tag);
    w.u16le(format.channels);
    w.u32le(format.samplesPerSec);
    w.u32le(format.avgBytesPerSec);
    w.u16le(format.blockAlign);
    w.u16le(format.bitsPerSample);
}

TavikResult WriteFormatChunk(platform::RiffWriter& wav, const WaveFormat& format) noexcept {
    // Not initialised: the 16 bytes of fixed fields and the 2 of the extra size fill all 18.
    std::uint8_t record[kWaveFormatRecordBytes];
    ByteWriter w(record);
    PutFormatFields(w, format);
    w.u16le(0);  // no extra bytes
    return WriteChunk(wav, kFormatId, record);
}

TavikResult WriteNoteChunk(platform::RiffWriter& wav, std::uint32_t note1, std::uint32_t note2) noexcept {
    // note1 alone decides: with note1 at 0, a nonzero note2 is dropped too.
    if (note1 == 0) return TAVIK_OK;
    // Zeroed because only bytes 0 to 7 and the mark at 24 are set below.
    std::uint8_t note[kNoteBytes] = {};
    ByteWriter w(note);
    w.u32le(note1);
    w.u32le(note2);
    note[kNoteMarkAt] = kNoteMark;
    return WriteChunk(wav, kNoteId, note);
}

TavikResult WriteDataChunk(platform::RiffWriter& wav, platform::InStream& samples) noexcept {
    platform::Chunk chunk;
    if (!wav.CreateChunk(kDataId, chunk)) return TAVIK_E_SYSTEM_CALL;
    HeapArray<std::uint8_t> buffer = HeapArray<std::uint8_t>::Allocate(kWavCopyBytes);
    if (!buffer.ok()) return TAVIK_E_NO_MEMORY;
    return CopyIntoChunk(wav, chunk, samples, std::span<std::uint8_t>(buffer.data(), kWavCopyBytes));
}

TavikResult WriteDataChunk(platform::RiffWriter& wav, platform::InStream& samples,
                           std::span<std::uint8_t> buffer) noexcept {
    platform::Chunk chunk;
    if (!wav.CreateChunk(kDataId, chunk)) return TAVIK_E_SYSTEM_CALL;
    return CopyIntoChunk(wav, chunk, samples, buffer);
}

TavikResult WriteIffWav(platform::InStream& iff, platform::RiffWriter& wav, std::uint32_t note1,
                        std::uint32_t note2) noexcept {
    platform::Chunk riff;
    if (!wav.CreateRiff(kWaveId, riff)) return TAVIK_E_SYSTEM_CALL;
    if (TavikResult r = WriteFormatChunk(wav, kTargetFormat); r != TAVIK_OK) return r;
    if (TavikResult r = WriteNoteChunk(wav, note1, note2); r != TAVIK_OK) return r;
    if (TavikResult r = WriteDataChunk(wav, iff); r != TAVIK_OK) return r;
    // The form encloses the other chunks, so it is ascended last.
    if (!wav.Ascend(riff)) return TAVIK_E_SYSTEM_CALL;
    return TAVIK_OK;
}

}  // namespace tavik
