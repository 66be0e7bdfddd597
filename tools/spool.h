// Inputs that a library export or a reader opens by name, or reads with
// seeking: standard input, a pipe, a FIFO or a device is first copied into
// a scratch file of the tool's own, and so is a WAV file whose sizes a
// writer to a pipe left open, whose copy gets them set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "io.h"

namespace tavik::tool {

// Where a RIFF WAVE file's sizes stand, when a writer to a pipe, which
// cannot seek back to patch them, left them open: 0xFFFFFFFF (ffmpeg) or 0.
// The data chunk's size counts as open when it is 0xFFFFFFFF, or 0 while
// the RIFF size is open as well or ends at the data chunk (so nothing
// follows it that an empty data chunk would leave out).
struct OpenWavSizes {
    bool riff = false;           // the RIFF size, at offset 4
    std::uint64_t dataAt = 0;    // the data chunk's size field; 0: that size is set
    std::uint64_t dataBody = 0;  // where the data chunk's body begins
};

// The open sizes of a WAV file from its first bytes (the chunks before
// "data" within them), or nothing when its sizes are set or it is no WAV.
std::optional<OpenWavSizes> FindOpenWavSizes(std::span<const std::uint8_t> head);

// The name of a regular file holding the bytes of `in`, which nothing was
// read from but its head: its own name where it is a regular file read by
// name, else that of a copy made in `copy` (shown in messages as `in`).
// `riff` asks for a WAV's open sizes to be set in a copy from its length
// (a regular file with open sizes is copied for that too). `what` says,
// for -v, what the copy was made for.
Status NameOf(InputFile& in, bool riff, std::string_view what, ScratchFile& copy, std::string& name);

}  // namespace tavik::tool
