// Voice-block files in the tool: the listing of `tavik info` and the direct
// conversions between raw SBC files and voice-block files.
#pragma once

#include <memory>
#include <string>

#include "info.h"
#include "io.h"
#include "streams.h"

namespace tavik::tool {

// Speech in voice blocks: decoded block by block through the SBC decoder,
// and encoded through the SBC encoder into full blocks of 216 frames.
std::unique_ptr<SampleReader> MakeVoiceblockReader(InputFile& file, const CodecOptions& options);
std::unique_ptr<SampleWriter> MakeVoiceblockWriter(OutputFile& file, const CodecOptions& options);

// The listing of `tavik info` (ListVoiceblocks in info.h): the layout found,
// one line per block (offset, length, stamp, groups, frames) and the totals.

// Raw SBC frames into voice blocks, one full block of 216 frames at a time.
Status ConvertSbcToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options);

// Voice blocks into raw SBC frames, block by block.
Status ConvertVoiceblockToSbc(const std::string& input, const std::string& output, const CodecOptions& options);

}  // namespace tavik::tool
