// Fuzzes the four buffer conversions (G.721 and OKI, both directions).
//
// The fuzzer's bytes choose the export, the state record (reset, zeroed or
// filled with fuzzer bytes), the flags and reset values (valid and not), the
// output capacity (size query, exact, below or above the need), a count that
// disagrees with the buffer (only where the call must refuse before reading),
// a null pointer, or a stream cut into several calls. Buffers are allocated
// with exactly the counts passed, so any access past them is an ASan report.
//
// Checked on every call: the result is a known code; a size query stores the
// need ((n + 1) / 2 bytes for the encoders, 2 * n samples for the decoders);
// a capacity below the need is refused; a successful conversion produces
// exactly the need and writes nothing past it; a refused call leaves the
// output and the state record untouched; a stream cut into calls (even
// sample counts for all but the last encoder call) gives the bytes and the
// state of one call.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "fuzz_util.h"
#include "tavik.h"

namespace {

#define FUZZ_CHECK(cond, result)                                                              \
    do {                                                                                      \
        if (!(cond)) tavik::fuzz::Fail("fuzz_buffers", #cond, static_cast<unsigned>(result)); \
    } while (false)

using tavik::fuzz::IsKnownCode;

using tavik::fuzz::Buffer;

constexpr std::uint8_t kSentinel = 0xA5;

template <class T>
void FillSentinel(const Buffer<T>& b) {
    std::memset(static_cast<void*>(b.data()), kSentinel, b.size() * sizeof(T));
}

template <class T>
bool SentinelFrom(const Buffer<T>& b, std::size_t first) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.data());
    return std::all_of(bytes + first * sizeof(T), bytes + b.size() * sizeof(T),
                       [](std::uint8_t v) { return v == kSentinel; });
}

bool SameState(const G721State& x, const G721State& y) {
    return x.yl == y.yl && x.yu == y.yu && x.dms == y.dms && x.dml == y.dml && x.ap == y.ap && x.td == y.td &&
           std::equal(x.a, x.a + 2, y.a) && std::equal(x.b, x.b + 6, y.b) && std::equal(x.pk, x.pk + 2, y.pk) &&
           std::equal(x.dq, x.dq + 6, y.dq) && std::equal(x.sr, x.sr + 2, y.sr);
}

bool SameState(const OkiState& x, const OkiState& y) {
    return x.ready == y.ready && x.last == y.last && x.index == y.index && x.sum == y.sum && x.pos == y.pos &&
           std::equal(x.hist, x.hist + 49, y.hist);
}

// The per-export parts: types, the need formula, the call, and the error a
// call gets from its option or state alone. `count` is the input count as
// the call receives it (possibly disagreeing with the buffer).
struct G721Encode {
    using State = G721State;
    using In = std::int16_t;
    using Out = std::uint8_t;
    static constexpr bool kEncoder = true;
    static constexpr bool kSignedCount = false;
    static std::int64_t Need(std::int64_t count) { return (count + 1) / 2; }
    static TavikResult Call(State* s, const In* in, std::int64_t count, Out* out, std::uint32_t* outCount,
                            std::uint8_t flag, std::int64_t reset) {
        return TavikIffToG721(s, in, static_cast<std::uint32_t>(count), out, outCount, flag,
                              static_cast<std::uint8_t>(reset));
    }
    static TavikResult OptionError(const State&, std::int64_t reset) {
        return reset > 1 ? TAVIK_E_BAD_OPTION : TAVIK_OK;
    }
    static std::int64_t Continue(std::int64_t) { return 0; }
};

struct G721Decode {
    using State = G721State;
    using In = std::uint8_t;
    using Out = std::int16_t;
    static constexpr bool kEncoder = false;
    static constexpr bool kSignedCount = true;
    static std::int64_t Need(std::int64_t count) { return count * 2; }
    static TavikResult Call(State* s, const In* in, std::int64_t count, Out* out, std::uint32_t* outCount,
                            std::uint8_t flag, std::int64_t reset) {
        return TavikG721ToIff(s, in, static_cast<std::int32_t>(count), out, outCount, flag,
                              static_cast<std::uint8_t>(reset));
    }
    static TavikResult OptionError(const State&, std::int64_t reset) {
        return reset > 1 ? TAVIK_E_BAD_OPTION : TAVIK_OK;
    }
    static std::int64_t Continue(std::int64_t) { return 0; }
};

struct OkiEncode {
    using State = OkiState;
    using In = std::int16_t;
    using Out = std::uint8_t;
    static constexpr bool kEncoder = true;
    static constexpr bool kSignedCount = true;
    static std::int64_t Need(std::int64_t count) { return count < 0 ? -1 : (count + 1) / 2; }
    static TavikResult Call(State* s, const In* in, std::int64_t count, Out* out, std::uint32_t* outCount, std::uint8_t,
                            std::int64_t reset) {
        return TavikIffToOki(s, in, static_cast<std::int32_t>(count), out, outCount, static_cast<std::int32_t>(reset));
    }
    static TavikResult OptionError(const State& s, std::int64_t reset) {
        return reset != 1 && s.ready != 1 ? TAVIK_E_NOT_INITIALISED : TAVIK_OK;
    }
    // Any value but 1 continues the stream.
    static std::int64_t Continue(std::int64_t chosen) { return chosen == 1 ? 0 : chosen; }
};

struct OkiDecode {
    using State = OkiState;
    using In = std::uint8_t;
    using Out = std::int16_t;
    static constexpr bool kEncoder = false;
    static constexpr bool kSignedCount = true;
    static std::int64_t Need(std::int64_t count) { return count * 2; }
    static TavikResult Call(State* s, const In* in, std::int64_t count, Out* out, std::uint32_t* outCount, std::uint8_t,
                            std::int64_t reset) {
        return TavikOkiToIff(s, in, static_cast<std::int32_t>(count), out, outCount, static_cast<std::int32_t>(reset));
    }
    static TavikResult OptionError(const State& s, std::int64_t reset) {
        return reset != 1 && s.ready != 1 ? TAVIK_E_NOT_INITIALISED : TAVIK_OK;
    }
    static std::int64_t Continue(std::int64_t chosen) { return chosen == 1 ? 0 : chosen; }
};

// A reset value: mostly the valid ones, sometimes values the call must refuse
// or treat as "continue". It is passed through the export's own type.
template <class Export>
std::int64_t PickReset(FuzzedDataProvider& fdp) {
    constexpr bool kG721 = std::is_same_v<typename Export::State, G721State>;
    switch (fdp.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1:
            return 1;
        case 2:
            return 0;
        case 3:
            return 2;
        case 4:
            return kG721 ? 255 : -1;
        default:
            return kG721 ? std::int64_t{fdp.ConsumeIntegral<std::uint8_t>()}
                         : std::int64_t{fdp.ConsumeIntegral<std::int32_t>()};
    }
}

enum class Capacity { kQuery, kExact, kBelow, kAbove };

template <class Export>
class Harness {
public:
    using State = typename Export::State;
    using In = typename Export::In;
    using Out = typename Export::Out;

    explicit Harness(FuzzedDataProvider& fdp) : fdp_(fdp) {}

    void Run() {
        const int stateMode = fdp_.ConsumeIntegralInRange(0, 2);
        flag_ = fdp_.ConsumeIntegral<std::uint8_t>();
        reset_ = stateMode == 0 ? 1 : PickReset<Export>(fdp_);
        const int plan = fdp_.ConsumeIntegralInRange(0, 9);
        const int capacity = fdp_.ConsumeIntegralInRange(0, 3);
        const std::uint32_t extra = fdp_.ConsumeIntegral<std::uint32_t>();
        std::uint8_t cuts[3];
        for (auto& c : cuts) c = fdp_.ConsumeIntegral<std::uint8_t>();

        // The record: zeroed (modes 0 and 1) or the fuzzer's bytes (mode 2).
        std::memset(static_cast<void*>(&state_), 0, sizeof state_);
        if (stateMode == 2) {
            const auto bytes = fdp_.ConsumeBytes<std::uint8_t>(sizeof state_);
            if (!bytes.empty()) std::memcpy(static_cast<void*>(&state_), bytes.data(), bytes.size());
        }

        const auto raw = fdp_.ConsumeRemainingBytes<std::uint8_t>();
        Buffer<In> in(raw.size() / sizeof(In));
        if (in.size() > 0) std::memcpy(static_cast<void*>(in.data()), raw.data(), in.size() * sizeof(In));

        if (plan <= 4) {
            Probe(in, static_cast<std::int64_t>(in.size()), static_cast<Capacity>(capacity), extra);
        } else if (plan <= 7) {
            Stream(in, cuts);
        } else if (plan == 8) {
            WrongCount(in, extra, capacity);
        } else {
            NullPointer(in, capacity);
        }
    }

private:
    // The capacity for a need: 0, the need, a value in 1..need-1 (a size
    // query when there is none), or 1..64 above the need.
    static std::uint32_t CapacityFor(std::int64_t need, Capacity kind, std::uint32_t extra) {
        switch (kind) {
            case Capacity::kQuery:
                return 0;
            case Capacity::kExact:
                return static_cast<std::uint32_t>(need);
            case Capacity::kBelow:
                return need >= 2 ? 1 + static_cast<std::uint32_t>(extra % static_cast<std::uint64_t>(need - 1)) : 0;
            case Capacity::kAbove:
                return static_cast<std::uint32_t>(need) + 1 + extra % 64;
        }
        return 0;
    }

    // One call with honest counts, with all the checks.
    TavikResult Probe(const Buffer<In>& in, std::int64_t count, Capacity kind, std::uint32_t extra) {
        const std::int64_t need = Export::Need(count);
        const std::uint32_t capacity = CapacityFor(need, kind, extra);
        Buffer<Out> out(capacity);
        FillSentinel(out);
        const State before = state_;
        std::uint32_t outCount = capacity;

        const TavikResult r = Export::Call(&state_, in.data(), count, out.data(), &outCount, flag_, reset_);
        FUZZ_CHECK(IsKnownCode(r), r);

        // The outcome of the count alone, and the error of the option or the
        // record alone; a call may report either when both apply.
        const TavikResult optionError = Export::OptionError(before, reset_);
        TavikResult countOutcome = TAVIK_OK;
        if (capacity != 0 && capacity < need) countOutcome = TAVIK_E_BUFFER_TOO_SMALL;
        if (optionError != TAVIK_OK)
            FUZZ_CHECK(r == countOutcome || r == optionError, r);
        else
            FUZZ_CHECK(r == countOutcome, r);

        if (r == TAVIK_OK && capacity == 0) {
            FUZZ_CHECK(outCount == need, r);
            FUZZ_CHECK(SameState(state_, before), r);
        } else if (r == TAVIK_OK) {
            FUZZ_CHECK(outCount == need && outCount <= capacity, r);
            FUZZ_CHECK(SentinelFrom(out, outCount), r);
            // OKI: an odd last sample leaves the low nibble of the last byte 0.
            if constexpr (Export::kEncoder && std::is_same_v<State, OkiState>) {
                if (count % 2 == 1) FUZZ_CHECK((out[outCount - 1] & 0x0F) == 0, r);
            }
        } else {
            FUZZ_CHECK(SentinelFrom(out, 0), r);
            FUZZ_CHECK(SameState(state_, before), r);
        }
        return r;
    }

    // The input as one call and as up to four calls on the same record; the
    // cuts fall on even sample counts for the encoders.
    void Stream(const Buffer<In>& in, const std::uint8_t (&cuts)[3]) {
        const State initial = state_;
        const std::size_t unit = Export::kEncoder ? 2 : 1;
        std::vector<std::size_t> bounds{0};
        for (const std::uint8_t c : cuts) {
            const std::size_t at = in.size() * c / 256 / unit * unit;
            if (at > bounds.back() && at < in.size()) bounds.push_back(at);
        }
        bounds.push_back(in.size());

        std::vector<Out> whole;
        const TavikResult wholeResult = Convert(in.data(), in.size(), reset_, whole);
        const State afterWhole = state_;

        state_ = initial;
        std::vector<Out> pieces;
        bool allOk = true;
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const std::size_t n = bounds[k + 1] - bounds[k];
            Buffer<In> part(n);
            std::copy(in.data() + bounds[k], in.data() + bounds[k + 1], part.data());
            std::vector<Out> produced;
            const TavikResult r = Convert(part.data(), n, k == 0 ? reset_ : Export::Continue(reset_), produced);
            allOk = allOk && r == TAVIK_OK;
            pieces.insert(pieces.end(), produced.begin(), produced.end());
        }
        if (wholeResult == TAVIK_OK && allOk) {
            FUZZ_CHECK(pieces == whole, wholeResult);
            FUZZ_CHECK(SameState(state_, afterWhole), wholeResult);
        }
    }

    // One call at exact capacity through Probe's checks; keeps what it produced.
    TavikResult Convert(const In* data, std::size_t n, std::int64_t reset, std::vector<Out>& produced) {
        const std::int64_t saved = reset_;
        reset_ = reset;
        Buffer<In> in(n);
        std::copy(data, data + n, in.data());
        const std::int64_t need = Export::Need(static_cast<std::int64_t>(n));
        Buffer<Out> out(static_cast<std::size_t>(need));
        std::uint32_t outCount = static_cast<std::uint32_t>(need);
        const State before = state_;
        TavikResult r;
        if (n == 0) {
            // Exact capacity 0 is a size query; nothing to convert.
            r = Probe(in, 0, Capacity::kExact, 0);
        } else {
            r = Export::Call(&state_, in.data(), static_cast<std::int64_t>(n), out.data(), &outCount, flag_, reset_);
            FUZZ_CHECK(IsKnownCode(r), r);
            const TavikResult optionError = Export::OptionError(before, reset_);
            FUZZ_CHECK(r == optionError, r);
            if (r == TAVIK_OK) {
                FUZZ_CHECK(outCount == need, r);
                produced.assign(out.data(), out.data() + outCount);
            }
        }
        reset_ = saved;
        return r;
    }

    // A count that disagrees with the buffer: negative, or larger than the
    // buffer with a capacity that must be refused or answered as a size query.
    // Neither may touch the input or the output.
    void WrongCount(const Buffer<In>& in, std::uint32_t value, int capacityChoice) {
        std::int64_t count;
        if (Export::kSignedCount && (value & 1) != 0) {
            count = -1 - std::int64_t{value >> 1};  // -1 .. INT32_MIN
        } else {
            const std::int64_t max = Export::kSignedCount ? std::numeric_limits<std::int32_t>::max()
                                                          : std::numeric_limits<std::uint32_t>::max();
            const auto size = static_cast<std::int64_t>(in.size());
            count = size + 1 + static_cast<std::int64_t>(value % static_cast<std::uint64_t>(max - size));
        }
        // A size query, or a capacity of 1..4096 that stays below a positive need.
        const std::int64_t need = Export::Need(count);
        const std::int64_t capacityRange = need < 0 ? 4096 : std::min<std::int64_t>(need - 1, 4096);
        const bool query = capacityChoice < 2 || capacityRange < 1;
        const std::uint32_t capacity =
            query ? 0 : 1 + static_cast<std::uint32_t>((value >> 1) % static_cast<std::uint64_t>(capacityRange));
        Buffer<Out> out(capacity);
        FillSentinel(out);
        const State before = state_;
        std::uint32_t outCount = capacity;

        const TavikResult r = Export::Call(&state_, in.data(), count, out.data(), &outCount, flag_, reset_);
        FUZZ_CHECK(IsKnownCode(r), r);
        const TavikResult optionError = Export::OptionError(before, reset_);
        const bool needFits = need >= 0 && need <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
        if (capacity == 0 && needFits) {
            FUZZ_CHECK(r == TAVIK_OK || (optionError != TAVIK_OK && r == optionError), r);
            if (r == TAVIK_OK) FUZZ_CHECK(outCount == need, r);
        } else {
            FUZZ_CHECK(r == TAVIK_E_BUFFER_TOO_SMALL || (optionError != TAVIK_OK && r == optionError), r);
        }
        FUZZ_CHECK(SentinelFrom(out, 0), r);
        FUZZ_CHECK(SameState(state_, before), r);
    }

    // One of the four pointers null; the call must refuse rather than use it.
    void NullPointer(const Buffer<In>& in, int which) {
        const auto count = static_cast<std::int64_t>(in.size());
        const std::int64_t need = Export::Need(count);
        Buffer<Out> out(static_cast<std::size_t>(need));
        std::uint32_t outCount = static_cast<std::uint32_t>(need);
        State* s = which == 0 ? nullptr : &state_;
        const In* i = which == 1 ? nullptr : in.data();
        Out* o = which == 2 ? nullptr : out.data();
        std::uint32_t* c = which == 3 ? nullptr : &outCount;

        const TavikResult r = Export::Call(s, i, count, o, c, flag_, reset_);
        FUZZ_CHECK(IsKnownCode(r), r);
        if (which == 3) FUZZ_CHECK(r == TAVIK_E_NULL_POINTER, r);
        // Converting at least one unit needs every pointer.
        if (count > 0 && need > 0) FUZZ_CHECK(r != TAVIK_OK, r);
    }

    FuzzedDataProvider& fdp_;
    State state_{};
    std::uint8_t flag_ = 0;
    std::int64_t reset_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
        case 0:
            Harness<G721Encode>(fdp).Run();
            break;
        case 1:
            Harness<G721Decode>(fdp).Run();
            break;
        case 2:
            Harness<OkiEncode>(fdp).Run();
            break;
        default:
            Harness<OkiDecode>(fdp).Run();
            break;
    }
    return 0;
}
