// GSM 06.10 files in the tool: raw GSM (33-byte frames of 160 samples, no
// header) and MS GSM WAV files (format tag 0x31, two frames in 65-byte
// pairs). Both are read and written through the library's MS GSM exports by
// way of temporary files: MS GSM to IFF and back with TavikMSGsmToIff and
// TavikIffToMSGsm, raw GSM to MS GSM and back by repacking the frames
// (TavikGsmRawToMS, TavikGsmMSToRaw). The direct conversions between MS GSM
// and raw GSM, IFF, raw SBC and voice blocks are one library call each.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

// A RIFF WAVE file whose "fmt " chunk, within `head`, has the tag 0x31.
bool DetectMsGsm(std::span<const std::uint8_t> head);

// Readers decode the whole file into a temporary IFF file at the first chunk
// (with the level mode and target of the options) and hand it out in
// chunks; writers gather the samples in a temporary IFF file and encode it
// at the end (an MS GSM file with the annotation of the options).
std::unique_ptr<SampleReader> MakeMsGsmReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeMsGsmWriter(OutputFile& file, const CodecOptions& options);
std::unique_ptr<SampleReader> MakeGsmReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeGsmWriter(OutputFile& file, const CodecOptions& options);

// The frames repacked, as they are, between the two packings.
Status ConvertGsmToMsGsm(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertMsGsmToGsm(const std::string& input, const std::string& output, const CodecOptions& options);
// MS GSM and IFF, raw SBC or voice blocks in one library call each.
Status ConvertMsGsmToIff(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertIffToMsGsm(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertMsGsmToSbc(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertMsGsmToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertSbcToMsGsm(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertVoiceblockToMsGsm(const std::string& input, const std::string& output, const CodecOptions& options);

}  // namespace tavik::tool
