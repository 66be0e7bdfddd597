// Readers that decode a speech file into chunks of IFF samples and writers
// that encode IFF sample chunks into a file, built on the library's buffer
// exports. Every conversion of the tool runs a reader into a writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "io.h"

namespace tavik::tool {

// Flags that the command line passes to the codecs of both files.
struct CodecOptions {
    bool highNibbleFirst = false;  // G.721: the earlier code in bits 4..7
    bool padBlocks = false;        // voice and fax blocks: every block padded to 8192 bytes
    bool fine = false;             // fax pages from images: fine vertical resolution
    bool endOfPage = true;         // fax pages from images: the last line ends the page
    std::uint8_t levelMode = 0;    // WAV in: 0 as it is, 1 active speech level (P.56), 2 threshold level
    double targetLevel = -26.0;    // WAV in: the target level of modes 1 and 2, dB re full scale
    std::uint32_t note1 = 0;       // WAV out: first "zelm" annotation value (0: no annotation)
    std::uint32_t note2 = 0;       // WAV out: second annotation value
};

class SampleReader {
public:
    virtual ~SampleReader() = default;
    // Replaces `samples` with the next chunk; leaves it empty at the end of the input.
    virtual Status Next(std::vector<std::int16_t>& samples) = 0;
    // The number of samples that the chunks will hold in all, where the
    // reader can tell before decoding (stays empty otherwise). Called before
    // the first Next.
    virtual Status CountSamples(std::optional<std::uint64_t>& total) {
        total.reset();
        return {};
    }
};

class SampleWriter {
public:
    virtual ~SampleWriter() = default;
    // Chunks may have any length; a writer holds back what it cannot code yet.
    virtual Status Write(std::span<const std::int16_t> samples) = 0;
    // Codes what was held back. The caller then closes the file.
    virtual Status Finish() = 0;
    // Whether the output format holds only so many samples; such a writer
    // also fails the Write that would pass the limit.
    virtual bool Limited() const { return false; }
    // Told, before the first Write, how many samples are to come (where the
    // reader knows): fails at once when the format cannot hold them.
    virtual Status Expect(std::uint64_t /*samples*/) { return {}; }
};

// The file outlives the reader or writer made over it.
using ReaderFactory = std::unique_ptr<SampleReader> (*)(InputFile& file, const CodecOptions& options);
using WriterFactory = std::unique_ptr<SampleWriter> (*)(OutputFile& file, const CodecOptions& options);

std::unique_ptr<SampleReader> MakeIffReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeIffWriter(OutputFile& file, const CodecOptions& options);
std::unique_ptr<SampleReader> MakeG721Reader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeG721Writer(OutputFile& file, const CodecOptions& options);
std::unique_ptr<SampleReader> MakeOkiReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeOkiWriter(OutputFile& file, const CodecOptions& options);
// Raw SBC: frames of 36 bytes (18 little-endian words), no header. The
// reader decodes a stream cut into calls (mode 0, mode 1, mode 2), the
// writer encodes one the same way, so neither pauses as a whole-stream call
// would.
std::unique_ptr<SampleReader> MakeSbcReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeSbcWriter(OutputFile& file, const CodecOptions& options);

// Input bytes a reader takes for one chunk of 32768 samples.
inline constexpr std::size_t kChunkSamples = 32768;
inline constexpr std::size_t kIffChunkBytes = 2 * kChunkSamples;
inline constexpr std::size_t kCodedChunkBytes = kChunkSamples / 2;

}  // namespace tavik::tool
