// One SBC stream fed in pieces of any size, for the file pipelines. The
// encoder makes its first call once the 240 priming samples and a batch of
// pairs are there, then calls on whole pairs, and at the end one call on the
// rest (which pads and closes the stream); the decoder does the same with
// words. The output is that of one whole-stream call on all of the input,
// without that call's pauses, and goes to a sink in batches as it is made:
//
//   TavikResult sink(const Unit* data, std::uint32_t count)
//
// (Unit: std::uint16_t words for the encoder, std::int16_t samples for the
// decoder); a sink's failure ends the stream with its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/heap.h"
#include "tavik.h"

namespace tavik::sbc {

// Pairs converted per call.
inline constexpr std::uint32_t kStreamBatchPairs = 128;

class StreamEncoder {
public:
    template <class Sink>
    [[nodiscard]] TavikResult Put(const std::int16_t* in, std::size_t n, Sink&& sink) noexcept {
        if (const TavikResult r = Ready(); r != TAVIK_OK) return r;
        while (n > 0) {
            const std::size_t take = n < kCapacity - have_ ? n : kCapacity - have_;
            std::memcpy(pending_.data() + have_, in, take * sizeof(std::int16_t));
            have_ += static_cast<std::uint32_t>(take);
            in += take;
            n -= take;
            if (have_ == kCapacity) {
                const std::uint32_t prime = started_ ? 0 : TAVIK_SBC_PRIME_SAMPLES;
                const std::uint32_t whole = prime + (have_ - prime) / TAVIK_SBC_PAIR_SAMPLES * TAVIK_SBC_PAIR_SAMPLES;
                const std::uint8_t mode = started_ ? TAVIK_SBC_MODE_MIDDLE : TAVIK_SBC_MODE_FIRST;
                if (const TavikResult r = Encode(whole, mode, sink); r != TAVIK_OK) return r;
                started_ = true;
            }
        }
        return TAVIK_OK;
    }

    // Codes the rest and closes the stream. A stream of fewer than 240
    // samples in all is refused as the whole-stream call refuses it.
    template <class Sink>
    [[nodiscard]] TavikResult Finish(Sink&& sink) noexcept {
        if (const TavikResult r = Ready(); r != TAVIK_OK) return r;
        return Encode(have_, started_ ? TAVIK_SBC_MODE_LAST : kWholeUnpaused, sink);
    }

private:
    static constexpr std::uint32_t kCapacity = TAVIK_SBC_PRIME_SAMPLES + kStreamBatchPairs * TAVIK_SBC_PAIR_SAMPLES;
    static constexpr std::uint32_t kWords = (kCapacity / TAVIK_SBC_PAIR_SAMPLES + 2) * TAVIK_SBC_PAIR_WORDS;
    // Mode 3 pauses after every pair; the same stream in a first and a last
    // call gives the same words.
    static constexpr std::uint8_t kWholeUnpaused = 0xFF;

    TavikResult Ready() noexcept {
        if (pending_.ok()) return TAVIK_OK;
        pending_ = HeapArray<std::int16_t>::Allocate(kCapacity);
        words_ = HeapArray<std::uint16_t>::Allocate(kWords);
        return pending_.ok() && words_.ok() ? TAVIK_OK : TAVIK_E_NO_MEMORY;
    }

    // Encodes the first n pending samples (halved in place by the export)
    // and keeps the rest for the next call.
    template <class Sink>
    TavikResult Encode(std::uint32_t n, std::uint8_t mode, Sink& sink) noexcept {
        if (mode == kWholeUnpaused) {
            // A first call needs the priming samples and whole pairs: the
            // stream is split there, and the rest goes to a closing call.
            if (n < TAVIK_SBC_PRIME_SAMPLES) return TAVIK_E_FRAME_COUNT;
            const std::uint32_t whole = TAVIK_SBC_PRIME_SAMPLES +
                                        (n - TAVIK_SBC_PRIME_SAMPLES) / TAVIK_SBC_PAIR_SAMPLES * TAVIK_SBC_PAIR_SAMPLES;
            if (const TavikResult r = Encode(whole, TAVIK_SBC_MODE_FIRST, sink); r != TAVIK_OK) return r;
            return Encode(n - whole, TAVIK_SBC_MODE_LAST, sink);
        }
        std::uint32_t count = kWords;
        const TavikResult r = TavikIffToSbc(&state_, pending_.data(), n, words_.data(), &count, mode);
        if (r != TAVIK_OK) return r;
        have_ -= n;
        std::memmove(pending_.data(), pending_.data() + n, std::size_t{have_} * sizeof(std::int16_t));
        return count > 0 ? sink(static_cast<const std::uint16_t*>(words_.data()), count) : TAVIK_OK;
    }

    HeapArray<std::int16_t> pending_;
    HeapArray<std::uint16_t> words_;
    std::uint32_t have_ = 0;
    bool started_ = false;
    SbcEncoderState state_{};
};

class StreamDecoder {
public:
    template <class Sink>
    [[nodiscard]] TavikResult Put(const std::uint16_t* in, std::size_t n, Sink&& sink) noexcept {
        if (const TavikResult r = Ready(); r != TAVIK_OK) return r;
        while (n > 0) {
            const std::size_t take = n < kCapacity - have_ ? n : kCapacity - have_;
            std::memcpy(pending_.data() + have_, in, take * sizeof(std::uint16_t));
            have_ += static_cast<std::uint32_t>(take);
            in += take;
            n -= take;
            if (have_ == kCapacity) {
                const std::uint8_t mode = started_ ? TAVIK_SBC_MODE_MIDDLE : TAVIK_SBC_MODE_FIRST;
                if (const TavikResult r = Decode(have_, mode, sink); r != TAVIK_OK) return r;
                started_ = true;
            }
        }
        return TAVIK_OK;
    }

    // Decodes the rest (a partial pair padded with zero words) and the
    // decoder's flush. A stream without words is refused as the
    // whole-stream call refuses it.
    template <class Sink>
    [[nodiscard]] TavikResult Finish(Sink&& sink) noexcept {
        if (const TavikResult r = Ready(); r != TAVIK_OK) return r;
        return Decode(have_, started_ ? TAVIK_SBC_MODE_LAST : TAVIK_SBC_MODE_WHOLE, sink);
    }

private:
    static constexpr std::uint32_t kCapacity = kStreamBatchPairs * TAVIK_SBC_PAIR_WORDS;
    static constexpr std::uint32_t kSamples = (kStreamBatchPairs + 1) * TAVIK_SBC_PAIR_SAMPLES;

    TavikResult Ready() noexcept {
        if (pending_.ok()) return TAVIK_OK;
        pending_ = HeapArray<std::uint16_t>::Allocate(kCapacity);
        samples_ = HeapArray<std::int16_t>::Allocate(kSamples);
        return pending_.ok() && samples_.ok() ? TAVIK_OK : TAVIK_E_NO_MEMORY;
    }

    template <class Sink>
    TavikResult Decode(std::uint32_t n, std::uint8_t mode, Sink& sink) noexcept {
        std::uint32_t count = kSamples;
        const TavikResult r = TavikSbcToIff(&state_, pending_.data(), n, samples_.data(), &count, mode);
        if (r != TAVIK_OK) return r;
        have_ = 0;
        return count > 0 ? sink(static_cast<const std::int16_t*>(samples_.data()), count) : TAVIK_OK;
    }

    HeapArray<std::uint16_t> pending_;
    HeapArray<std::int16_t> samples_;
    std::uint32_t have_ = 0;
    bool started_ = false;
    SbcDecoderState state_{};
};

}  // namespace tavik::sbc
