/*
 * Gives callers a file name for an input, copying the bytes to a scratch file only when the input
 * is not a regular file or its WAV sizes are open. The head is parsed before the copy, since it
 * decides whether one is needed. The sizes are patched after it, since only then is the full
 * length known.
 */
#include "spool.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "bytes.h"

namespace tavik::tool {
namespace {

// A RIFF WAVE file: "RIFF", the size of what follows, "WAVE", then chunks
// that each begin with a four-character code and the size of their body.
constexpr std::size_t kFormHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
// Stands for a size that was not known when the header was written.
constexpr std::uint32_t kOpen = 0xFFFFFFFF;
// The largest size written into a copy: what a 32-bit size field holds,
// short of the open value.
constexpr std::uint64_t kLargestSize = 0xFFFFFFFE;

bool IsCode(std::span<const std::uint8_t> bytes, std::string_view code) {
    return bytes.size() == 4 && std::equal(bytes.begin(), bytes.end(), code.begin(),
                                           [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// Reads the bytes of `in` into the scratch file `copy`.
Status Copy(InputFile& in, ScratchFile& copy) {
    // The scratch file has to exist before it can be opened for writing. The status of Close is
    // returned too, so a failure that shows only there is not lost.
    if (Status s = copy.Make(); !s.ok()) return s;
    copy.ShowAs(in.path());
    OutputFile out;
    if (Status s = out.CreateOver(copy); !s.ok()) return s;
    if (Status s = in.CopyTo(out); !s.ok()) return s;
    return out.Close();
}

Status SetSize(ScratchFile& copy, std::uint64_t at, std::uint64_t size) {
    std::array<std::uint8_t, 4> field{};
    // A larger size is capped, not wrapped, and so can never read as open again.
    StoreU32le(field.data(), static_cast<std::uint32_t>(std::min(size, kLargestSize)));
    return copy.Patch(at, field);
}

}  // namespace

std::optional<OpenWavSizes> FindOpenWavSizes(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    const bool form = IsCode(r.bytes(4), "RIFF");
    const std::uint32_t riffSize = r.u32le();
    if (!form || !IsCode(r.bytes(4), "WAVE") || !r.ok()) return std::nullopt;
    OpenWavSizes open;
    open.riff = riffSize == 0 || riffSize == kOpen;
    std::uint64_t at = kFormHeaderBytes;
    while (at + kChunkHeaderBytes <= head.size()) {
        r.seek(at);
        const bool data = IsCode(r.bytes(4), "data");
        const std::uint32_t size = r.u32le();
        const std::uint64_t body = at + kChunkHeaderBytes;
        if (data) {
            // The RIFF size leaves out its own first 8 bytes. With a data body at 44, a RIFF size
            // of 36 ends there, so a data size of 0 is open; with 100, something follows and the
            // chunk is really empty. The sum is 64-bit so that it cannot wrap.
            const bool endsHere = std::uint64_t{riffSize} + kChunkHeaderBytes <= body;
            if (size == kOpen || (size == 0 && (open.riff || endsHere))) {
                open.dataAt = at + 4;
                open.dataBody = body;
            }
            break;
        }
        if (size == kOpen) break;  // no chunk but "data" can be open
        // Chunk bodies are padded to even length: a chunk at 12 with size 17 puts the next at 38.
        at = body + size + (size & 1u);
    }
    if (!open.riff && open.dataAt == 0) return std::nullopt;
    return open;
}

Status NameOf(InputFile& in, bool riff, std::string_view what, ScratchFile& copy, std::string& name) {
    std::optional<OpenWavSizes> open;
    if (riff) {
        std::span<const std::uint8_t> head;
        if (Status s = in.Head(4096, head); !s.ok()) return s;
        open = FindOpenWavSizes(head);
    }
    // A pipe is copied even when its sizes are set.
    if (in.regular() && !open) {
        name = in.path();
        return {};
    }
    if (Status s = Copy(in, copy); !s.ok()) return s;
    name = copy.path();
    const std::uint64_t length = in.consumed();
    Tell(in.path() + ": copied (" + std::to_string(length) + " bytes) to the scratch file " + copy.path() + " " +
         std::string(what));
    // In a copy of 1044 bytes with the data body at 44, the RIFF size becomes 1036 and the data
    // size 1000.
    if (open) {
        if (open->riff) {
            if (Status s = SetSize(copy, 4, length - kChunkHeaderBytes); !s.ok()) return s;
        }
        if (open->dataAt != 0) {
            if (Status s = SetSize(copy, open->dataAt, length - std::min(length, open->dataBody)); !s.ok()) return s;
        }
        Tell(in.path() + ": sizes left open by a writer to a pipe, set in the copy from its length");
    }
    return {};
}

}  // namespace tavik::tool
