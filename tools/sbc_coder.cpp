/*
 * Cuts a stream that arrives in pieces of any size into the units the SBC exports accept. Put
 * queues its input in pending_, works out how much forms whole pairs and passes that on; Finish
 * passes on all that is left. Both go through ConvertPending, and started_ selects the mode of
 * each call. Nothing resets started_, so an object serves one stream: any number of Puts, then one
 * Finish.
 */
#include "sbc_coder.h"

#include "convert.h"

namespace tavik::tool {
namespace {

// Makes one call of an SBC export, `call(in, n, out, count)`, on the first
// `n` units held in `pending` (the size query, then the conversion into
// `out`), and drops those units after a success.
template <class In, class Out, class Call>
TavikResult ConvertPending(std::vector<In>& pending, std::size_t n, std::vector<Out>& out, Call&& call) {
    pending.reserve(1);  // a valid pointer also for no units (a closing call)
    const TavikResult r = ConvertInto(out, [&](Out* data, std::uint32_t* count) {
        return call(pending.data(), static_cast<std::uint32_t>(n), data, count);
    });
    // After a failure the units stay queued, and the next call offers them again.
    if (r == TAVIK_OK) pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    return r;
}

}  // namespace

TavikResult SbcStreamEncoder::Put(std::span<const std::int16_t> samples, std::vector<std::uint16_t>& words) {
    words.clear();
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    const std::size_t prime = started_ ? 0 : TAVIK_SBC_PRIME_SAMPLES;
    // Returning here also keeps the subtraction below from wrapping. With pairs of P samples, 240
    // + 2P + 5 held at the start encode 240 + 2P and leave 5; exactly 240 already make the first
    // call, with no pair.
    if (pending_.size() < prime) return TAVIK_OK;
    const std::size_t whole = prime + (pending_.size() - prime) / TAVIK_SBC_PAIR_SAMPLES * TAVIK_SBC_PAIR_SAMPLES;
    if (whole == 0) return TAVIK_OK;
    const TavikResult r = Encode(whole, started_ ? TAVIK_SBC_MODE_MIDDLE : TAVIK_SBC_MODE_FIRST, words);
    // Set only on success, so that a failed first call is followed by another in the first mode.
    if (r == TAVIK_OK) started_ = true;
    return r;
}

// Once the stream has started, the closing call is made even with nothing pending.
TavikResult SbcStreamEncoder::Finish(std::vector<std::uint16_t>& words) {
    return Encode(pending_.size(), started_ ? TAVIK_SBC_MODE_LAST : TAVIK_SBC_MODE_WHOLE, words);
}

// The export halves the samples in place; they are dropped afterwards.
TavikResult SbcStreamEncoder::Encode(std::size_t samples, std::uint8_t mode, std::vector<std::uint16_t>& words) {
    return ConvertPending(pending_, samples, words,
                          [&](std::int16_t* in, std::uint32_t n, std::uint16_t* out, std::uint32_t* count) {
                              return TavikIffToSbc(&state_, in, n, out, count, mode);
                          });
}

TavikResult SbcStreamDecoder::Put(std::span<const std::uint16_t> words, std::vector<std::int16_t>& samples) {
    samples.clear();
    pending_.insert(pending_.end(), words.begin(), words.end());
    // Decoding has no priming to wait for: the first whole pair starts the stream.
    const std::size_t whole = pending_.size() / TAVIK_SBC_PAIR_WORDS * TAVIK_SBC_PAIR_WORDS;
    if (whole == 0) return TAVIK_OK;
    const TavikResult r = Decode(whole, started_ ? TAVIK_SBC_MODE_MIDDLE : TAVIK_SBC_MODE_FIRST, samples);
    if (r == TAVIK_OK) started_ = true;
    return r;
}

TavikResult SbcStreamDecoder::Finish(std::span<const std::uint16_t> words, std::vector<std::int16_t>& samples) {
    samples.clear();
    pending_.insert(pending_.end(), words.begin(), words.end());
    // Only a stream that never started may end without a call; a started one still needs the
    // closing call to flush the decoder, even with no words left.
    if (!started_ && pending_.empty()) return TAVIK_OK;
    return Decode(pending_.size(), started_ ? TAVIK_SBC_MODE_LAST : TAVIK_SBC_MODE_WHOLE, samples);
}

TavikResult SbcStreamDecoder::Decode(std::size_t words, std::uint8_t mode, std::vector<std::int16_t>& samples) {
    return ConvertPending(pending_, words, samples,
                          [&](const std::uint16_t* in, std::uint32_t n, std::int16_t* out, std::uint32_t* count) {
                              return TavikSbcToIff(&state_, in, n, out, count, mode);
                          });
}

}  // namespace tavik::tool
