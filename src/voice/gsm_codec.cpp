// The conversion layer: format suggestion, the four conversion streams and
// the two file steps on them.
#include "gsm_codec.h"

#include <gsm.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "../codec/g711.h"
#include "../common/bytes.h"
#include "../common/heap.h"

namespace tavik {
namespace {

static_assert(std::endian::native == std::endian::little, "PCM samples are read and written as they lie in memory");

constexpr std::uint32_t kFactId = Tag4("fact");
constexpr std::uint32_t kFormatId = Tag4("fmt ");
constexpr std::uint32_t kWaveId = Tag4("WAVE");

// One block of 16-bit PCM for GSM: 320 samples.
constexpr std::uint32_t kPcmBlockBytes = kGsmBlockSamples * 2;
// libgsm's WAV49 coder takes a pair's first frame at its start and the
// second 33 bytes in (decoding), or writes the first 32 bytes and then the
// second frame over the 33rd (encoding): the first frame's last nibble and
// the second frame's first share byte 32.
constexpr std::size_t kSecondFrameIn = 33;
constexpr std::size_t kSecondFrameOut = 32;

// The extensible form counts as PCM too, by its sub-format. SuggestFormat turns it into the plain
// tag, which the destination of a copy must carry.
bool IsPlainPcm(const WaveFormat& f) noexcept {
    return f.tag == kWaveFormatPcm ||
           (f.tag == kWaveFormatExtensible && f.hasSubFormat && f.subFormat == kWaveFormatPcm);
}

bool IsG711(const WaveFormat& f) noexcept { return f.tag == kWaveFormatMuLaw || f.tag == kWaveFormatALaw; }

// Stricter than IsPlainPcm: an extensible PCM source does not pass, so it has to go through
// SuggestFormat and a copy before it can be encoded to GSM. The byte rate is not looked at.
bool IsPcm16Mono(const WaveFormat& f) noexcept {
    return f.tag == kWaveFormatPcm && f.channels == 1 && f.bitsPerSample == 16 && f.blockAlign == 2 &&
           f.samplesPerSec != 0;
}

// The block size must be 65 because the coder calls step through the data by that constant. Byte
// rate and bits per sample are left unchecked.
bool IsGsm(const WaveFormat& f) noexcept {
    return f.tag == kWaveFormatGsm610 && f.channels == 1 && f.blockAlign == kGsmBlockBytes && f.samplesPerSec != 0;
}

// The fields the conversions are told by (the extra bytes are not).
bool SameFields(const WaveFormat& a, const WaveFormat& b) noexcept {
    return a.tag == b.tag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
           a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample;
}

// SuggestFormat and Open both build their 16-bit PCM target here, so a suggested format matches
// field by field in SameFields. Mono at 8000 Hz gives a block of 2 bytes and 16000 bytes per
// second.
WaveFormat Pcm16(std::uint16_t channels, std::uint32_t rate) noexcept {
    const auto align = static_cast<std::uint16_t>(2u * channels);
    return WaveFormat{kWaveFormatPcm, channels, rate, rate * align, align, 16, 0, 0, false};
}

// A byte copy, since `out` need not be aligned for 16-bit access. The order of the bytes is right
// only on the little-endian hosts asserted above.
void StoreSamples(const std::int16_t* s, std::uint32_t count, std::uint8_t* out) noexcept {
    std::memcpy(out, s, std::size_t{count} * 2);
}

}  // namespace

// On false `suggested` is left as it was. A suggestion looks at fewer fields than Open does, so
// Open can still refuse the pair, for instance a GSM source whose block is not 65 bytes.
bool SuggestFormat(const WaveFormat& source, std::uint16_t tag, WaveFormat& suggested) noexcept {
    if (source.channels == 0 || source.samplesPerSec == 0) return false;
    if (tag == kWaveFormatPcm) {
        if (IsPlainPcm(source)) {
            suggested = source;
            suggested.tag = kWaveFormatPcm;
            suggested.extraBytes = 0;
            suggested.subFormat = 0;
            suggested.hasSubFormat = false;
            return true;
        }
        // Two channels at most, the same limit that Open sets for its table conversion.
        if (IsG711(source) && source.channels <= 2) {
            suggested = Pcm16(source.channels, source.samplesPerSec);
            return true;
        }
        if (source.tag == kWaveFormatGsm610) {
            suggested = Pcm16(1, source.samplesPerSec);
            return true;
        }
        return false;
    }
    if (tag == kWaveFormatGsm610 && IsPcm16Mono(source)) {
        // 65 bytes per 320 samples: 1625 bytes per second at 8000 Hz.
        const std::uint64_t perSecond = std::uint64_t{source.samplesPerSec} * kGsmBlockBytes / kGsmBlockSamples;
        // The 8000 Hz record serves as the template and only its two rate fields are replaced. The
        // division rounds down: 11025 Hz gives 716625 / 320, stored as 2239 bytes per second. The
        // product is taken in 64 bits because a high rate times 65 would not fit 32.
        suggested = kGsm8000Format;
        suggested.samplesPerSec = source.samplesPerSec;
        suggested.avgBytesPerSec = static_cast<std::uint32_t>(perSecond);
        return true;
    }
    return false;
}

// ----- Conversion streams ------------------------------------------------------

void ConversionStream::GsmDeleter::operator()(gsm_state* g) const noexcept { gsm_destroy(g); }

ConversionStream::ConversionStream() noexcept = default;
ConversionStream::~ConversionStream() = default;

// A stream can be opened again, as Close drops the earlier state first. kind_ is set last, so
// after any failure the stream counts as unopened, and Convert, Finish and SourceBytesFor do
// nothing or give 0.
TavikResult ConversionStream::Open(const WaveFormat& from, const WaveFormat& to) noexcept {
    Close();
    Kind kind = Kind::kNone;
    if (IsPlainPcm(from) && to.tag == kWaveFormatPcm && from.channels == to.channels &&
        from.samplesPerSec == to.samplesPerSec && from.bitsPerSample == to.bitsPerSample &&
        from.blockAlign == to.blockAlign && from.blockAlign != 0) {
        // The block size was tested for 0 above because SourceBytesFor and Convert divide by it.
        kind = Kind::kCopy;
        sourceBlock_ = destBlock_ = from.blockAlign;
    } else if (IsG711(from) && from.channels <= 2 && from.blockAlign == from.channels &&
               SameFields(to, Pcm16(from.channels, from.samplesPerSec))) {
        kind = Kind::kG711;
        // One source byte is one sample, and a block is one sample of each channel, so a stereo
        // pair is not split between two calls: 2 bytes in, 4 bytes out.
        sourceBlock_ = from.channels;
        destBlock_ = 2u * from.channels;
        g711_ = from.tag == kWaveFormatMuLaw ? g711::kMuLawToLinear.data() : g711::kALawToLinear.data();
    } else if (IsGsm(from) && SameFields(to, Pcm16(1, from.samplesPerSec))) {
        kind = Kind::kGsmDecode;
        sourceBlock_ = kGsmBlockBytes;
        destBlock_ = kPcmBlockBytes;
    } else if (IsPcm16Mono(from) && IsGsm(to) && to.samplesPerSec == from.samplesPerSec) {
        kind = Kind::kGsmEncode;
        sourceBlock_ = kPcmBlockBytes;
        destBlock_ = kGsmBlockBytes;
    } else {
        return TAVIK_E_NO_CONVERSION;
    }
    if (kind == Kind::kGsmDecode || kind == Kind::kGsmEncode) {
        // The coder's state carries prediction from one frame to the next. The blocks of one
        // recording must therefore go through the same stream in order, and a new recording needs
        // a new Open.
        gsm_.reset(gsm_create());
        if (!gsm_) return TAVIK_E_NO_MEMORY;
        int wav49 = 1;
        // Must be set before the first frame. It selects the 65-byte pair packing, in which libgsm
        // alternates between first and second frame by itself, so each block needs exactly two
        // coder calls.
        gsm_option(gsm_.get(), GSM_OPT_WAV49, &wav49);
    }
    kind_ = kind;
    return TAVIK_OK;
}

std::uint32_t ConversionStream::SourceBytesFor(std::uint32_t destBytes) const noexcept {
    if (kind_ == Kind::kNone) return 0;
    // Whole destination blocks only. For 8192 bytes, decoding gives 12 blocks of 640, thus 780
    // source bytes; encoding gives 126 blocks of 65, thus 80640 source bytes. The product is
    // formed in 64 bits and then capped.
    const std::uint64_t blocks = destBytes / destBlock_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * sourceBlock_, UINT32_MAX));
}

void ConversionStream::Convert(const std::uint8_t* src, std::uint32_t srcBytes, std::uint8_t* dest,
                               std::uint32_t destCapacity, std::uint32_t& used, std::uint32_t& produced) noexcept {
    used = produced = 0;
    if (kind_ == Kind::kNone) return;
    // The scarcer side decides. Decoding 700 bytes into 8192 takes min(10, 12) = 10 blocks: used
    // is 650, produced is 6400, and 50 bytes stay with the caller.
    const std::uint32_t blocks = std::min(srcBytes / sourceBlock_, destCapacity / destBlock_);
    switch (kind_) {
        case Kind::kNone:
            return;
        case Kind::kCopy:
            std::memcpy(dest, src, std::size_t{blocks} * sourceBlock_);
            break;
        case Kind::kG711: {
            // A source block holds one byte per channel, so this is the number of samples over all
            // channels.
            const std::uint32_t count = blocks * sourceBlock_;
            for (std::uint32_t i = 0; i < count; ++i)
                StoreU16le(dest + 2 * i, static_cast<std::uint16_t>(g711_[src[i]]));
            break;
        }
        case Kind::kGsmDecode:
            for (std::uint32_t b = 0; b < blocks; ++b) {
                // libgsm reads the frames through non-const pointers without
                // writing them.
                auto* in = const_cast<gsm_byte*>(src + std::size_t{b} * kGsmBlockBytes);
                gsm_signal pcm[kGsmBlockSamples];
                gsm_decode(gsm_.get(), in, pcm);
                // Has to follow the first frame's call: the coder keeps the half of byte 32 that
                // belongs to this frame, and reading resumes at byte 33.
                gsm_decode(gsm_.get(), in + kSecondFrameIn, pcm + kGsmFrameSamples);
                StoreSamples(pcm, kGsmBlockSamples, dest + std::size_t{b} * kPcmBlockBytes);
            }
            break;
        case Kind::kGsmEncode:
            for (std::uint32_t b = 0; b < blocks; ++b) {
                gsm_signal pcm[kGsmBlockSamples];
                // Copied into a local array because `src` is a byte pointer that need not be
                // aligned for 16-bit samples.
                std::memcpy(pcm, src + std::size_t{b} * kPcmBlockBytes, kPcmBlockBytes);
                gsm_byte* out = dest + std::size_t{b} * kGsmBlockBytes;
                gsm_encode(gsm_.get(), pcm, out);
                // Starts on byte 32, which the first call left unwritten: the coder held back that
                // frame's last nibble and now writes it together with this frame's start.
                gsm_encode(gsm_.get(), pcm + kGsmFrameSamples, out + kSecondFrameOut);
            }
            break;
    }
    // Neither product can overflow, since `blocks` was derived by dividing srcBytes and
    // destCapacity by these same sizes.
    used = blocks * sourceBlock_;
    produced = blocks * destBlock_;
}

void ConversionStream::Finish(const std::uint8_t* src, std::uint32_t srcBytes, std::uint8_t* dest,
                              std::uint32_t destCapacity, std::uint32_t& produced) noexcept {
    // Stays 0 for a copy, for G.711, for an unopened stream and when `dest` cannot take a whole
    // block.
    produced = 0;
    if (kind_ == Kind::kGsmEncode && destCapacity >= kGsmBlockBytes) {
        // Whole samples only; silence after them to the end of the block.
        const std::uint32_t bytes = std::min(srcBytes, kPcmBlockBytes - 2) / 2 * 2;
        // No bytes, or a single odd one, make no sample, so no block of pure silence is added.
        // With 101 bytes, 100 are kept: 50 samples followed by 270 of silence.
        if (bytes == 0) return;
        std::uint8_t block[kPcmBlockBytes] = {};
        std::memcpy(block, src, bytes);
        std::uint32_t used = 0;
        // Going through Convert keeps the coder's state and its pairing of frames in step with the
        // blocks before.
        Convert(block, kPcmBlockBytes, dest, destCapacity, used, produced);
    } else if (kind_ == Kind::kGsmDecode && destCapacity >= kPcmBlockBytes) {
        // A half pair (an odd frame count) holds its first frame whole in
        // its first 33 bytes: that frame is decoded, the missing second one
        // is not.
        if (srcBytes < kGsmHalfPairBytes) return;
        std::uint8_t block[kGsmBlockBytes] = {};
        std::memcpy(block, src, kGsmHalfPairBytes);
        std::uint32_t used = 0;
        // Convert decodes both halves and writes 640 bytes, which is why a full block of room was
        // required above although half of it is reported.
        Convert(block, kGsmBlockBytes, dest, destCapacity, used, produced);
        // Cuts the count from 640 to the 320 bytes of the real first frame; what lies after them
        // in `dest` came from the zero filling.
        produced = kGsmFrameSamples * 2;
    }
}

// Open calls this as a plain reset and ignores the result. Calling it twice is harmless, and the
// second call returns false. The G.711 table is only pointed to, not owned.
bool ConversionStream::Close() noexcept {
    const bool open = kind_ != Kind::kNone;
    gsm_.reset();
    kind_ = Kind::kNone;
    sourceBlock_ = destBlock_ = 0;
    g711_ = nullptr;
    return open;
}

// ----- AcmConvertToFile --------------------------------------------------------

namespace {

// One run of a stream: the stream and both buffers are had before the
// output is, so a conversion that cannot start creates nothing.
class FileConversion {
public:
    [[nodiscard]] TavikResult Prepare(const WaveFormat& from, const WaveFormat& to) noexcept {
        if (const TavikResult r = stream_.Open(from, to); r != TAVIK_OK) return r;
        dest_ = HeapArray<std::uint8_t>::Allocate(kConvertBufferBytes);
        if (!dest_.ok()) return TAVIK_E_NO_MEMORY;
        // Bounded both ways: what is read must fit the source buffer, and its conversion must fit
        // dest_. Decoding reads 780 bytes at a time, encoding 8192, which is 12 blocks and 512
        // bytes over.
        sourceSize_ = std::min(stream_.SourceBytesFor(kConvertBufferBytes), kConvertBufferBytes);
        // Not one block of the source converts into the buffer.
        if (sourceSize_ == 0) return TAVIK_E_SYSTEM_CALL;
        src_ = HeapArray<std::uint8_t>::Allocate(sourceSize_);
        if (!src_.ok()) return TAVIK_E_NO_MEMORY;
        return TAVIK_OK;
    }

    // Reads up to `sourceBytes` bytes, converts them and writes the result;
    // the bytes short of a block at the end go to the stream's Finish.
    [[nodiscard]] TavikResult Run(platform::RiffReader& source, std::uint64_t sourceBytes, platform::File& out,
                                  std::uint32_t& written) noexcept {
        // A block of decoded PCM is 7680 bytes: the output takes them in
        // larger writes (without the buffer, one write each).
        (void)out.Buffer();
        std::uint64_t total = 0;
        const auto put = [&](std::uint32_t produced) noexcept -> TavikResult {
            // The count is 32-bit, as every length of a WAV file is.
            if (total + produced > UINT32_MAX) return TAVIK_E_SYSTEM_CALL;
            if (!out.Write(dest_.data(), produced)) return TAVIK_E_WRITE;
            total += produced;
            return TAVIK_OK;
        };
        std::uint32_t carry = 0;
        std::uint64_t remaining = sourceBytes;
        while (remaining > 0) {
            // Not 0 while data remains: sourceSize_ holds at least one block, and the carry is
            // shorter than one because Convert takes every whole block it is given here.
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(sourceSize_ - carry, remaining));
            const std::int64_t got = source.Read(src_.data() + carry, want);
            if (got < 0) return TAVIK_E_READ;
            // An early end of the source is not an error. The carried bytes still go to Finish
            // below.
            if (got == 0) break;
            remaining -= static_cast<std::uint64_t>(got);
            const std::uint32_t have = carry + static_cast<std::uint32_t>(got);
            std::uint32_t used = 0;
            std::uint32_t produced = 0;
            stream_.Convert(src_.data(), have, dest_.data(), kConvertBufferBytes, used, produced);
            if (const TavikResult r = put(produced); r != TAVIK_OK) return r;
            // Encoding a full buffer of 8192 bytes uses 7680 and carries 512. The next read then
            // asks for up to 7680 bytes, placed behind them.
            carry = have - used;
            // With nothing used, both addresses are the same, which memmove permits and memcpy
            // does not.
            std::memmove(src_.data(), src_.data() + used, carry);
        }
        std::uint32_t produced = 0;
        // Called after every complete read loop, also with a carry of 0, for which it produces
        // nothing.
        stream_.Finish(src_.data(), carry, dest_.data(), kConvertBufferBytes, produced);
        if (const TavikResult r = put(produced); r != TAVIK_OK) return r;
        // Set only on success. After an error it keeps the 0 that AcmConvertToFile stored, even if
        // some output has already been written.
        written = static_cast<std::uint32_t>(total);
        return TAVIK_OK;
    }

private:
    ConversionStream stream_;
    HeapArray<std::uint8_t> dest_;
    HeapArray<std::uint8_t> src_;
    // Bytes the source buffer holds, set by Prepare. Run relies on it and on both buffers, so it
    // may follow only a successful Prepare.
    std::uint32_t sourceSize_ = 0;
};

}  // namespace

TavikResult AcmConvertToFile(platform::RiffReader& source, const WaveFormat& from, const WaveFormat& to,
                             std::uint64_t sourceBytes, platform::File& out, std::uint32_t& written) noexcept {
    written = 0;
    FileConversion conversion;
    if (const TavikResult r = conversion.Prepare(from, to); r != TAVIK_OK) return r;
    // The output stays open and belongs to the caller, who has to close it and check that.
    return conversion.Run(source, sourceBytes, out, written);
}

TavikResult AcmConvertToFile(platform::RiffReader& source, const WaveFormat& from, const WaveFormat& to,
                             std::uint64_t sourceBytes, const char* outPath, const platform::FileId& input,
                             std::uint32_t& written) noexcept {
    written = 0;
    FileConversion conversion;
    if (const TavikResult r = conversion.Prepare(from, to); r != TAVIK_OK) return r;
    platform::File out = platform::File::CreateOutput(outPath, input);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;
    TavikResult result = conversion.Run(source, sourceBytes, out, written);
    // Closed explicitly so that a failure is seen. Its code replaces that of a failed Run, while
    // `written` keeps the count Run stored.
    if (!out.Close()) result = TAVIK_E_CLOSE_OUTPUT;
    return result;
}

// ----- WriteMsGsmWav -----------------------------------------------------------

TavikResult WriteMsGsmForm(platform::InStream& data, platform::RiffWriter& wav, const WaveFormat& gsm,
                           std::uint32_t samples, std::uint32_t note1, std::uint32_t note2,
                           std::span<std::uint8_t> buffer) noexcept {
    // This chunk encloses the others and stays open until the last of them is written. An early
    // return leaves it open, so the output is then no complete form.
    platform::Chunk riff;
    if (!wav.CreateRiff(kWaveId, riff)) return TAVIK_E_SYSTEM_CALL;
    std::uint8_t record[kLargestFormatBytes];
    ByteWriter w(record);
    PutFormatFields(w, gsm);
    // The fields before this take 16 bytes; this count and the samples per block add 2 each and
    // fill the 20-byte record exactly. The count comes from the caller and must be 2 to describe
    // the one value that follows.
    w.u16le(gsm.extraBytes);
    w.u16le(static_cast<std::uint16_t>(kGsmBlockSamples));
    if (TavikResult r = WriteChunk(wav, kFormatId, record); r != TAVIK_OK) return r;
    std::uint8_t count[4];
    // The caller's count is written as given, without comparing it with the data. Block count
    // times 320 could be too high, since a last block may be padded with silence.
    StoreU32le(count, samples);
    if (TavikResult r = WriteChunk(wav, kFactId, count); r != TAVIK_OK) return r;
    if (TavikResult r = WriteNoteChunk(wav, note1, note2); r != TAVIK_OK) return r;
    if (TavikResult r = WriteDataChunk(wav, data, buffer); r != TAVIK_OK) return r;
    if (!wav.Ascend(riff)) return TAVIK_E_SYSTEM_CALL;
    return TAVIK_OK;
}

TavikResult WriteMsGsmWav(platform::InStream& data, const char* wavPath, const platform::FileId& input,
                          const WaveFormat& gsm, std::uint32_t samples, std::uint32_t note1,
                          std::uint32_t note2) noexcept {
    if (wavPath == nullptr) return TAVIK_E_NULL_POINTER;
    // The copy buffer is had before the WAV file is made: a call that cannot
    // start creates nothing.
    HeapArray<std::uint8_t> buffer = HeapArray<std::uint8_t>::Allocate(kWavCopyBytes);
    if (!buffer.ok()) return TAVIK_E_NO_MEMORY;
    platform::File out = platform::File::CreateOutput(wavPath, input);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;
    // Chunk headers and sizes are small writes: buffered.
    (void)out.Buffer();
    platform::RiffWriter wav(out);
    TavikResult result =
        WriteMsGsmForm(data, wav, gsm, samples, note1, note2, std::span<std::uint8_t>(buffer.data(), kWavCopyBytes));
    // Closing comes after the form is finished, as `wav` writes through `out`. A failure here
    // takes precedence over an earlier code.
    if (!out.Close()) result = TAVIK_E_CLOSE_RESULT;
    return result;
}

}  // namespace tavik
