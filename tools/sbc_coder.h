// One SBC stream through the library's buffer exports, fed in pieces of any
// size: the raw SBC files and the voice blocks of the tool both code their
// speech with these. The output is that of one whole-stream call over all of
// the input, without that call's pauses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik.h"

namespace tavik::tool {

// The samples that `frames` SBC frames decode to: a pair's worth for each
// pair, a partial last pair counted whole.
constexpr std::uint64_t SbcSamplesOfFrames(std::uint64_t frames) { return (frames + 1) / 2 * TAVIK_SBC_PAIR_SAMPLES; }

class SbcStreamEncoder {
public:
    // Takes `samples` and encodes what can be coded now: once the 240
    // priming samples are there, the priming and every whole pair after it
    // (the first call), then whole pairs. `words` gets the frames of this
    // call, possibly none.
    TavikResult Put(std::span<const std::int16_t> samples, std::vector<std::uint16_t>& words);
    // Encodes the rest in zero-padded pairs and closes the stream. A stream
    // that never reached the priming goes to the whole-stream call, which
    // refuses it.
    TavikResult Finish(std::vector<std::uint16_t>& words);

    // Whether the first call has been made: false means fewer than the
    // priming samples have come so far.
    bool started() const noexcept { return started_; }
    std::size_t pending() const noexcept { return pending_.size(); }

private:
    TavikResult Encode(std::size_t samples, std::uint8_t mode, std::vector<std::uint16_t>& words);

    SbcEncoderState state_{};
    std::vector<std::int16_t> pending_;
    bool started_ = false;
};

class SbcStreamDecoder {
public:
    // Takes `words` and decodes the whole pairs among what is held (the
    // first call resets the decoder); a partial pair waits for more words.
    TavikResult Put(std::span<const std::uint16_t> words, std::vector<std::int16_t>& samples);
    // Decodes what is held and `words` in one closing call, which pads a
    // partial pair and flushes the decoder (for a stream without an earlier
    // call, the whole-stream call). A stream without words gives nothing.
    TavikResult Finish(std::span<const std::uint16_t> words, std::vector<std::int16_t>& samples);

private:
    TavikResult Decode(std::size_t words, std::uint8_t mode, std::vector<std::int16_t>& samples);

    SbcDecoderState state_{};
    std::vector<std::uint16_t> pending_;
    bool started_ = false;
};

}  // namespace tavik::tool
