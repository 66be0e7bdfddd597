#include "streams.h"

#include <optional>
#include <string>

#include "convert.h"
#include "sbc_coder.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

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
        LoadUnits(std::span(bytes_).first(got), samples);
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
        StoreUnits(samples, bytes_);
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

// 128 frame pairs a chunk: 32768 samples.
constexpr std::size_t kSbcChunkBytes = 128 * 2 * TAVIK_SBC_FRAME_BYTES;

// Decodes the file chunk by chunk as one stream, the last chunk in the
// closing call (which pads a partial pair and flushes the decoder). The
// decoder's output is the input delayed by 15 samples.
class SbcReader final : public SampleReader {
public:
    explicit SbcReader(InputFile& file) : file_(file), bytes_(kSbcChunkBytes) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        samples.clear();
        if (done_) return {};
        std::size_t got = 0;
        if (Status s = file_.Read(bytes_, got); !s.ok()) return s;
        const bool last = got < bytes_.size() || (file_.size() != 0 && file_.consumed() == file_.size());
        if (last && file_.consumed() % TAVIK_SBC_FRAME_BYTES != 0) {
            return Status::Fail(
                file_.path(), "holds " + std::to_string(file_.consumed()) + " bytes, not whole SBC frames of 36 bytes");
        }
        done_ = last;
        LoadUnits(std::span(bytes_).first(got), words_);
        const TavikResult r = last ? decoder_.Finish(words_, samples) : decoder_.Put(words_, samples);
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        return {};
    }

    Status CountSamples(std::optional<std::uint64_t>& total) override {
        if (file_.size() != 0) total = SbcSamplesOfFrames(file_.size() / TAVIK_SBC_FRAME_BYTES);
        return {};
    }

private:
    InputFile& file_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint16_t> words_;
    SbcStreamDecoder decoder_;
    bool done_ = false;
};

// Encodes the samples as one stream and writes its frames as they come.
// Fewer than 240 samples in all make no stream; the library's whole-stream
// call refuses them.
class SbcWriter final : public SampleWriter {
public:
    explicit SbcWriter(OutputFile& file) : file_(file) {}

    Status Write(std::span<const std::int16_t> samples) override { return Flush(encoder_.Put(samples, words_)); }
    Status Finish() override { return Flush(encoder_.Finish(words_)); }

private:
    Status Flush(TavikResult r) {
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        if (words_.empty()) return {};
        StoreUnits<std::uint16_t>(words_, bytes_);
        return file_.Write(bytes_);
    }

    OutputFile& file_;
    SbcStreamEncoder encoder_;
    std::vector<std::uint16_t> words_;
    std::vector<std::uint8_t> bytes_;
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
