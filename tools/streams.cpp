#include "streams.h"

#include <optional>
#include <string>

#include "tavik.h"

namespace tavik::tool {
namespace {

// Runs a buffer export as a caller should: a size query first (an output
// count of 0 stores the count the input needs), then the conversion into
// `out` grown to that need. `call(outData, &count)` makes the export call.
template <class T, class Call>
TavikResult ConvertInto(std::vector<T>& out, Call&& call) {
    std::uint32_t count = 0;
    if (TavikResult r = call(out.data(), &count); r != TAVIK_OK) return r;
    out.resize(count);
    if (count == 0) return TAVIK_OK;
    const TavikResult r = call(out.data(), &count);
    out.resize(r == TAVIK_OK ? count : 0);
    return r;
}

// ----- IFF: the samples themselves, 2 bytes each, low byte first ----------

class IffReader final : public SampleReader {
public:
    explicit IffReader(InputFile& file) : file_(file), bytes_(kIffChunkBytes) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        std::size_t got = 0;
        if (Status s = file_.Read(bytes_, got); !s.ok()) return s;
        if (got % 2 != 0) {
            return Status::Fail(file_.path(), "holds an odd number of bytes (" + std::to_string(file_.consumed()) +
                                                  "): IFF samples are 2 bytes each");
        }
        samples.resize(got / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(bytes_[2 * i] | bytes_[2 * i + 1] << 8);
        }
        return {};
    }

    Status CountSamples(std::optional<std::uint64_t>& total) override {
        if (file_.size() != 0) total = file_.size() / 2;
        return {};
    }

private:
    InputFile& file_;
    std::vector<std::uint8_t> bytes_;
};

class IffWriter final : public SampleWriter {
public:
    explicit IffWriter(OutputFile& file) : file_(file) {}

    Status Write(std::span<const std::int16_t> samples) override {
        bytes_.resize(2 * samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto u = static_cast<std::uint16_t>(samples[i]);
            bytes_[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
            bytes_[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
        return file_.Write(bytes_);
    }
    Status Finish() override { return {}; }

private:
    OutputFile& file_;
    std::vector<std::uint8_t> bytes_;
};

// ----- The 4-bit ADPCM codecs: two codes a byte -----------------------------

// Reads coded bytes in chunks and decodes each through `Codec::Decode`, with
// reset on the first chunk only, so the state record carries across chunks.
template <class Codec>
class CodedReader final : public SampleReader {
public:
    CodedReader(InputFile& file, const CodecOptions& options)
        : file_(file), options_(options), bytes_(kCodedChunkBytes) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        std::size_t got = 0;
        if (Status s = file_.Read(bytes_, got); !s.ok()) return s;
        samples.clear();
        if (got == 0) return {};
        const TavikResult r = ConvertInto(samples, [&](std::int16_t* out, std::uint32_t* count) {
            return Codec::Decode(state_, bytes_.data(), static_cast<std::int32_t>(got), out, count, options_, first_);
        });
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        first_ = false;
        return {};
    }

    // Two codes a byte.
    Status CountSamples(std::optional<std::uint64_t>& total) override {
        if (file_.size() != 0) total = 2 * file_.size();
        return {};
    }

private:
    InputFile& file_;
    CodecOptions options_;
    std::vector<std::uint8_t> bytes_;
    typename Codec::State state_{};
    bool first_ = true;
};

// Encodes sample chunks through `Codec::Encode`. A stream cut into calls
// codes like one call only when every call but the last has an even sample
// count, so an odd sample is held back for the next chunk or for Finish.
template <class Codec>
class CodedWriter final : public SampleWriter {
public:
    CodedWriter(OutputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Write(std::span<const std::int16_t> samples) override {
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        const std::size_t even = pending_.size() & ~std::size_t{1};
        if (Status s = Encode(std::span(pending_).first(even)); !s.ok()) return s;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(even));
        return {};
    }

    Status Finish() override {
        Status s = Encode(pending_);
        pending_.clear();
        return s;
    }

private:
    Status Encode(std::span<const std::int16_t> samples) {
        if (samples.empty()) return {};
        const TavikResult r = ConvertInto(bytes_, [&](std::uint8_t* out, std::uint32_t* count) {
            return Codec::Encode(state_, samples.data(), samples.size(), out, count, options_, first_);
        });
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        first_ = false;
        return file_.Write(bytes_);
    }

    OutputFile& file_;
    CodecOptions options_;
    std::vector<std::int16_t> pending_;
    std::vector<std::uint8_t> bytes_;
    typename Codec::State state_{};
    bool first_ = true;
};

// The exports of each codec, with the tool's flags mapped to their arguments.
// Chunk sizes stay far below the range of the 32-bit counts.
struct G721 {
    using State = G721State;
    static TavikResult Decode(State& s, const std::uint8_t* in, std::int32_t bytes, std::int16_t* out,
                              std::uint32_t* count, const CodecOptions& o, bool reset) {
        return TavikG721ToIff(&s, in, bytes, out, count, o.highNibbleFirst ? 1 : 0, reset ? 1 : 0);
    }
    static TavikResult Encode(State& s, const std::int16_t* in, std::size_t samples, std::uint8_t* out,
                              std::uint32_t* count, const CodecOptions& o, bool reset) {
        return TavikIffToG721(&s, in, static_cast<std::uint32_t>(samples), out, count, o.highNibbleFirst ? 1 : 0,
                              reset ? 1 : 0);
    }
};

struct Oki {
    using State = OkiState;
    static TavikResult Decode(State& s, const std::uint8_t* in, std::int32_t bytes, std::int16_t* out,
                              std::uint32_t* count, const CodecOptions&, bool reset) {
        return TavikOkiToIff(&s, in, bytes, out, count, reset ? 1 : 0);
    }
    static TavikResult Encode(State& s, const std::int16_t* in, std::size_t samples, std::uint8_t* out,
                              std::uint32_t* count, const CodecOptions&, bool reset) {
        return TavikIffToOki(&s, in, static_cast<std::int32_t>(samples), out, count, reset ? 1 : 0);
    }
};

// ----- SBC: frames of 36 bytes, coded in pairs ----------------------------

constexpr std::size_t kSbcFrameBytes = 36;
constexpr std::uint32_t kSbcPairSamples = 256;
constexpr std::uint32_t kSbcPrimeSamples = 240;
// 128 frame pairs a chunk: 32768 samples.
constexpr std::size_t kSbcChunkBytes = 128 * 2 * kSbcFrameBytes;

enum SbcMode : std::uint8_t { kSbcFirst = 0, kSbcMiddle = 1, kSbcLast = 2, kSbcWhole = 3 };

// Decodes the file chunk by chunk as one stream: the first chunk in mode 0,
// the following ones in mode 1, the last in mode 2 (which pads a partial
// pair and flushes the decoder). A file that fits one chunk is decoded in
// mode 3. The decoder's output is the input delayed by 15 samples.
class SbcReader final : public SampleReader {
public:
    explicit SbcReader(InputFile& file) : file_(file), bytes_(kSbcChunkBytes) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        samples.clear();
        if (done_) return {};
        std::size_t got = 0;
        if (Status s = file_.Read(bytes_, got); !s.ok()) return s;
        const bool last = got < bytes_.size() || (file_.size() != 0 && file_.consumed() == file_.size());
        if (last && file_.consumed() % kSbcFrameBytes != 0) {
            return Status::Fail(
                file_.path(), "holds " + std::to_string(file_.consumed()) + " bytes, not whole SBC frames of 36 bytes");
        }
        done_ = last;
        if (first_ && got == 0) return {};  // an empty file holds no speech
        words_.resize(got / 2);
        for (std::size_t i = 0; i < words_.size(); ++i) {
            words_[i] = static_cast<std::uint16_t>(bytes_[2 * i] | bytes_[2 * i + 1] << 8);
        }
        const SbcMode mode = first_ ? (last ? kSbcWhole : kSbcFirst) : (last ? kSbcLast : kSbcMiddle);
        words_.reserve(1);  // a valid pointer also for no words (a closing flush)
        const TavikResult r = ConvertInto(samples, [&](std::int16_t* out, std::uint32_t* count) {
            return TavikSbcToIff(&state_, words_.data(), static_cast<std::uint32_t>(words_.size()), out, count, mode);
        });
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        first_ = false;
        return {};
    }

    // 256 samples a pair of frames, a partial last pair counted whole.
    Status CountSamples(std::optional<std::uint64_t>& total) override {
        if (file_.size() != 0) total = (file_.size() / kSbcFrameBytes + 1) / 2 * kSbcPairSamples;
        return {};
    }

private:
    InputFile& file_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint16_t> words_;
    SbcDecoderState state_{};
    bool first_ = true;
    bool done_ = false;
};

// Encodes the samples as one stream: mode 0 once 240 samples are there
// (the priming and every whole pair after it), mode 1 for further whole
// pairs, mode 2 at the end for the rest. Fewer than 240 samples in all make
// no stream; the library's whole-stream call refuses them.
class SbcWriter final : public SampleWriter {
public:
    explicit SbcWriter(OutputFile& file) : file_(file) {}

    Status Write(std::span<const std::int16_t> samples) override {
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        if (!started_) {
            if (pending_.size() < kSbcPrimeSamples) return {};
            started_ = true;
            return Encode(kSbcPrimeSamples + (pending_.size() - kSbcPrimeSamples) / kSbcPairSamples * kSbcPairSamples,
                          kSbcFirst);
        }
        return Encode(pending_.size() / kSbcPairSamples * kSbcPairSamples, kSbcMiddle);
    }

    Status Finish() override { return Encode(pending_.size(), started_ ? kSbcLast : kSbcWhole); }

private:
    // Encodes the first n pending samples (the export halves them in place;
    // they are dropped afterwards) and writes the frames.
    Status Encode(std::size_t n, SbcMode mode) {
        if (n == 0 && mode == kSbcMiddle) return {};
        pending_.reserve(1);
        const TavikResult r = ConvertInto(words_, [&](std::uint16_t* out, std::uint32_t* count) {
            return TavikIffToSbc(&state_, pending_.data(), static_cast<std::uint32_t>(n), out, count, mode);
        });
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        bytes_.resize(2 * words_.size());
        for (std::size_t i = 0; i < words_.size(); ++i) {
            bytes_[2 * i] = static_cast<std::uint8_t>(words_[i] & 0xFF);
            bytes_[2 * i + 1] = static_cast<std::uint8_t>(words_[i] >> 8);
        }
        return file_.Write(bytes_);
    }

    OutputFile& file_;
    std::vector<std::int16_t> pending_;
    std::vector<std::uint16_t> words_;
    std::vector<std::uint8_t> bytes_;
    SbcEncoderState state_{};
    bool started_ = false;
};
}  // namespace

std::unique_ptr<SampleReader> MakeIffReader(InputFile& file, const CodecOptions&) {
    return std::make_unique<IffReader>(file);
}
std::unique_ptr<SampleWriter> MakeIffWriter(OutputFile& file, const CodecOptions&) {
    return std::make_unique<IffWriter>(file);
}
std::unique_ptr<SampleReader> MakeG721Reader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<CodedReader<G721>>(file, options);
}
std::unique_ptr<SampleWriter> MakeG721Writer(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<CodedWriter<G721>>(file, options);
}
std::unique_ptr<SampleReader> MakeOkiReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<CodedReader<Oki>>(file, options);
}
std::unique_ptr<SampleWriter> MakeOkiWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<CodedWriter<Oki>>(file, options);
}
std::unique_ptr<SampleReader> MakeSbcReader(InputFile& file, const CodecOptions&) {
    return std::make_unique<SbcReader>(file);
}
std::unique_ptr<SampleWriter> MakeSbcWriter(OutputFile& file, const CodecOptions&) {
    return std::make_unique<SbcWriter>(file);
}

}  // namespace tavik::tool
