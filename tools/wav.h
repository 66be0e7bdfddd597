// WAV files in the tool: reading and writing through the library's WAV
// exports (by way of a temporary IFF file), the direct conversions between
// WAV and IFF and between WAV and voice blocks. (`tavik info`: wav_info.cpp.)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

// "RIFF" and "WAVE" at the start of the file.
bool DetectWav(std::span<const std::uint8_t> head);

std::unique_ptr<SampleReader> MakeWavReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeWavWriter(OutputFile& file, const CodecOptions& options);

Status ConvertWavToIff(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertIffToWav(const std::string& input, const std::string& output, const CodecOptions& options);
// WAV files to voice-block files and back in one library call each.
Status ConvertWavToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertVoiceblockToWav(const std::string& input, const std::string& output, const CodecOptions& options);

// Parses the value of --level: none, active (P.56) or threshold, or 0, 1, 2.
bool ParseLevelMode(std::string_view value, std::uint8_t& mode);

}  // namespace tavik::tool
