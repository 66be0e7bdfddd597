// The listings of the headerless speech formats: IFF samples (with their
// level), G.721 and OKI codes, raw SBC frames and raw GSM frames.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <vector>

#include "info.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

// Samples per second, as a double so that durations keep their fraction: 12000 samples give 1.5 s.
constexpr double kRate = 8000;

// Reads the file from start to end in blocks, calling take(bytes) for each.
template <class Take>
Status ReadThrough(const std::string& path, std::size_t block, Take&& take, std::uint64_t& size) {
    InputFile in;
    if (Status s = in.Open(path); !s.ok()) return s;
    std::vector<std::uint8_t> buffer(block);
    // A read that succeeds with no bytes is the end of the file. The span handed to `take` points
    // into the buffer that the next read overwrites, so a callback has to copy what it wants to
    // keep. `size` is set only when the whole file was read.
    for (;;) {
        std::size_t got = 0;
        if (Status s = in.Read(buffer, got); !s.ok()) return s;
        if (got == 0) break;
        take(std::span<const std::uint8_t>(buffer).first(got));
    }
    size = in.consumed();
    return {};
}

std::string Seconds(double s) { return Printf("%.3f s", s); }

// G.721 and OKI: two 4-bit codes a byte, one code a sample.
Status ListNibbles(const std::string& path, const char* name, const char* format, Listing& listing) {
    std::uint64_t size = 0;
    // The callback ignores the bytes: the pass serves only to count them.
    if (Status s = ReadThrough(
            path, 1 << 16, [](std::span<const std::uint8_t>) {}, size);
        !s.ok())
        return s;
    // 4000 bytes hold 8000 codes, which last 1.000 s.
    const std::uint64_t codes = 2 * size;
    listing.Add("format", format);
    listing.Add("size", Printf("%" PRIu64 " bytes", size));
    listing.Add("codes", Printf("%" PRIu64, codes));
    listing.Add("duration", Seconds(static_cast<double>(codes) / kRate));
    listing.Brief(name);
    listing.Brief(Printf("codes=%" PRIu64, codes));
    listing.Brief(Printf("duration=%.3f", static_cast<double>(codes) / kRate));
    // Each byte holds two whole codes, so no length leaves a partial one.
    listing.Converts(true);
    return {};
}

}  // namespace

// Gathers peak, energy and full-scale count in one pass, then formats them. State that outlives a
// block is kept in locals captured by the lambdas, so the file is never held in memory whole.
Status ListIff(const std::string& path, const InfoOptions&, Listing& listing) {
    std::uint64_t samples = 0, clipped = 0;
    std::uint32_t peak = 0;
    std::int32_t peakValue = 0;
    double squares = 0;
    std::uint64_t size = 0;
    bool odd = false;  // a byte of the previous block left over
    std::uint8_t low = 0;
    auto sample = [&](std::int16_t x) {
        const std::int32_t v = x;
        // Taken in 32 bits because the magnitude of -32768 is 32768, which a 16-bit sample cannot
        // hold.
        const auto magnitude = static_cast<std::uint32_t>(v < 0 ? -v : v);
        // Strictly greater, so the first sample to reach the peak is the one reported: -100
        // followed by 100 shows -100.
        if (magnitude > peak) {
            peak = magnitude;
            peakValue = v;
        }
        clipped += v == -32768 || v == 32767;
        squares += static_cast<double>(v) * v;
        ++samples;
    };
    Status s = ReadThrough(
        path, 1 << 16,
        [&](std::span<const std::uint8_t> bytes) {
            std::size_t i = 0;
            // Joins a sample cut by a block boundary. With blocks of 3 and 3 bytes, the third byte
            // waits in `low` and becomes the low half of a sample whose high half is the first
            // byte of the next block; pairing then goes on from index 1.
            if (odd && !bytes.empty()) {
                sample(static_cast<std::int16_t>(low | bytes[0] << 8));
                odd = false;
                i = 1;
            }
            // The high byte carries the sign once the value is narrowed: 0x34 0x12 gives 4660,
            // 0xFF 0xFF gives -1. The test on i + 1 stops before an unpaired last byte, which the
            // next lines save.
            for (; i + 1 < bytes.size(); i += 2) sample(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
            if (i < bytes.size()) {
                low = bytes[i];
                odd = true;
            }
        },
        size);
    if (!s.ok()) return s;
    // An empty file gets level 0 instead of the NaN of 0 / 0.
    const double rms = samples == 0 ? 0 : std::sqrt(squares / static_cast<double>(samples));
    const double seconds = static_cast<double>(samples) / kRate;
    listing.Add("format", "IFF: 16-bit signed little-endian PCM, mono, 8000 Hz, no header");
    listing.Add("size", Printf("%" PRIu64 " bytes", size));
    // `odd` still set after the last block means that a byte found no partner; it was not counted
    // as a sample.
    listing.Add("samples", Printf("%" PRIu64 "%s", samples, odd ? ", and 1 byte after the last whole sample" : ""));
    listing.Add("duration", Seconds(seconds));
    listing.Add("peak", samples == 0 ? Dbfs(0) : Dbfs(peak) + Printf(" (sample value %" PRId32 ")", peakValue));
    listing.Add("rms", Dbfs(rms));
    listing.Add("clipped", Printf("%" PRIu64 " samples at full scale (-32768 or 32767)", clipped));
    listing.Brief("iff");
    listing.Brief(Printf("samples=%" PRIu64, samples));
    listing.Brief(Printf("duration=%.3f", seconds));
    // Keeps the text before the first space, so that a brief field has no space inside; without a
    // space, find gives npos and the whole text stays.
    auto db = [](double level) {
        const std::string d = Dbfs(level);
        return d.substr(0, d.find(' '));
    };
    listing.Brief("peak=" + db(peak));
    listing.Brief("rms=" + db(rms));
    listing.Brief(Printf("clipped=%" PRIu64, clipped));
    if (odd) {
        // The listing still succeeds; only conversion is ruled out, as the IFF reader fails on an
        // odd count.
        listing.Converts(false, Printf("an odd number of bytes (%" PRIu64 "): IFF samples are 2 bytes each", size));
    } else {
        listing.Converts(true);
    }
    return {};
}

// The order of the two codes in a byte changes neither count nor duration, so the options are not
// needed.
Status ListG721(const std::string& path, const InfoOptions&, Listing& listing) {
    return ListNibbles(path, "g721", "G.721 32 kbit/s ADPCM, two codes a byte, no header (code order: -N)", listing);
}

Status ListOki(const std::string& path, const InfoOptions&, Listing& listing) {
    return ListNibbles(path, "oki",
                       "OKI (Dialogic) 4-bit ADPCM, two codes a byte (the earlier in bits 4..7), no header", listing);
}

Status ListSbc(const std::string& path, const InfoOptions&, Listing& listing) {
    std::uint64_t size = 0;
    if (Status s = ReadThrough(
            path, 1 << 16, [](std::span<const std::uint8_t>) {}, size);
        !s.ok())
        return s;
    // With 36-byte frames of 128 samples, 100 bytes are 2 whole frames and 28 bytes over, lasting
    // 256 samples or 0.032 s. The rest adds nothing to the duration.
    const std::uint64_t frames = size / TAVIK_SBC_FRAME_BYTES;
    const std::uint64_t rest = size % TAVIK_SBC_FRAME_BYTES;
    const double seconds = static_cast<double>(frames) * TAVIK_SBC_FRAME_SAMPLES / kRate;
    listing.Add("format", Printf("SBC 18 kbit/s, frames of %d bytes (%d samples), no header", TAVIK_SBC_FRAME_BYTES,
                                 TAVIK_SBC_FRAME_SAMPLES));
    listing.Add("size", Printf("%" PRIu64 " bytes", size));
    // The string of the inner Printf lives until the end of this statement, so its c_str() is
    // still valid while the outer Printf reads it.
    listing.Add(
        "frames",
        Printf("%" PRIu64 "%s", frames,
               rest == 0 ? ", all whole" : Printf(", and %" PRIu64 " bytes after the last whole frame", rest).c_str()));
    // Frames are coded in pairs: 5 frames are 2 pairs and a lone one. A lone frame does not
    // prevent conversion, since the reader's closing call pads a partial pair.
    listing.Add("pairs", Printf("%" PRIu64 "%s", frames / 2, frames % 2 != 0 ? ", and a lone frame" : ""));
    listing.Add("duration", Seconds(seconds));
    listing.Brief("sbc");
    listing.Brief(Printf("frames=%" PRIu64, frames));
    listing.Brief(Printf("pairs=%" PRIu64, frames / 2));
    listing.Brief(rest == 0 ? "whole=yes" : "whole=no");
    listing.Brief(Printf("duration=%.3f", seconds));
    // The same condition on which the SBC reader fails at its last chunk.
    if (rest != 0) {
        listing.Converts(false, Printf("%" PRIu64 " bytes after the last whole frame: the tool takes whole SBC "
                                       "frames of %d bytes only",
                                       rest, TAVIK_SBC_FRAME_BYTES));
    } else {
        listing.Converts(true);
    }
    return {};
}

Status ListGsm(const std::string& path, const InfoOptions&, Listing& listing) {
    // GSM 06.10 full rate: frames of 33 bytes that begin with the signature
    // nibble 0xD, each 160 samples (20 ms at 8000 Hz).
    constexpr std::uint32_t kFrameBytes = 33;
    constexpr std::uint32_t kFrameSamples = 160;
    constexpr std::uint8_t kSignature = 0xD;
    std::uint64_t frames = 0, badSignatures = 0, size = 0;
    std::uint64_t at = 0;  // the offset of the block's first byte in the file
    bool lastBad = false;  // the signature of the last frame begun
    Status s = ReadThrough(
        path, 2048 * kFrameBytes,
        [&](std::span<const std::uint8_t> bytes) {
            // Finds the first frame start in this block, wherever the block begins. At offset 70,
            // 70 % 33 is 4, so i is 29 and the byte is number 99, or 3 * 33. The outer remainder
            // turns 33 into 0 when the block begins on a frame. A block without a frame start
            // skips the loop and only moves `at`.
            for (std::size_t i = (kFrameBytes - at % kFrameBytes) % kFrameBytes; i < bytes.size(); i += kFrameBytes) {
                // Only the high nibble counts, so 0xD5 passes. The result is kept across blocks
                // because the last frame begun may lie in an earlier one.
                lastBad = bytes[i] >> 4 != kSignature;
                badSignatures += lastBad;
            }
            at += bytes.size();
        },
        size);
    if (!s.ok()) return s;
    frames = size / kFrameBytes;
    const std::uint64_t held = size % kFrameBytes;
    // 70 bytes begin frames at 0, 33 and 66, but the third has only 4 bytes. Its verdict, the last
    // one stored, is taken back, leaving the count for 2 frames. The count cannot drop below 0,
    // since the same value was added before.
    if (held != 0) badSignatures -= lastBad;  // the bytes after the last whole frame are no frame
    const std::uint64_t samples = frames * kFrameSamples;
    listing.Add("format", Printf("raw GSM 06.10, frames of %" PRIu32 " bytes, %" PRIu32 " samples at 8000 Hz",
                                 kFrameBytes, kFrameSamples));
    listing.Add("size", Printf("%" PRIu64 " bytes", size));
    listing.Add("frames",
                Printf("%" PRIu64 "%s", frames,
                       held == 0 ? ", a whole number"
                                 : Printf(", and %" PRIu64 " bytes after the last whole frame", held).c_str()));
    listing.Add("nibble", Printf("%" PRIu64 " frames whose signature nibble is not 0xD", badSignatures));
    listing.Add("duration", Printf("%.3f s (%" PRIu64 " samples)", static_cast<double>(samples) / kRate, samples));
    listing.Brief("gsm");
    listing.Brief(Printf("frames=%" PRIu64, frames));
    listing.Brief(Printf("extra-bytes=%" PRIu64, held));
    listing.Brief(Printf("bad-signatures=%" PRIu64, badSignatures));
    listing.Brief(Printf("duration=%.3f", static_cast<double>(samples) / kRate));
    // Extra bytes and bad signatures are reported above but do not change this answer.
    listing.Converts(true);
    return {};
}

}  // namespace tavik::tool
