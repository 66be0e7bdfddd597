#include "streams.h"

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

}  // namespace tavik::tool
