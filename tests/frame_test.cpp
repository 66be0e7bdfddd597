// The frame shared by every export: the result-code table, the guard, the
// size-query protocol with its 64-bit needs, and the public record layouts.
#include "common/frame.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/result_table.h"
#include "tavik.h"

namespace tavik {
namespace {

// Checks the whole table in one pass: insert reports a duplicate through its second member, and
// error codes must lie in one of the two ranges and ascend.
TEST(ResultTable, EveryCodeHasAUniqueNameAndAMeaning) {
    std::set<TavikResult> values;
    std::set<std::string> names;
    TavikResult previous = 0;
    for (const ResultInfo& r : kResultTable) {
        EXPECT_TRUE(values.insert(r.code).second) << r.name;
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_GT(std::strlen(r.meaning), 10u) << r.name;
        if (r.code != TAVIK_OK) {
            EXPECT_EQ(std::string(r.name).rfind("TAVIK_E_", 0), 0u) << r.name;
            EXPECT_TRUE((r.code >= 0xAB18 && r.code <= 0xAB49) || (r.code >= 0xAB60 && r.code <= 0xAB69)) << r.name;
            EXPECT_GT(r.code, previous) << "table out of order at " << r.name;
        }
        previous = r.code;
    }
    // 0xAB18..0xAB49 without 0xAB30, 0xAB60..0xAB69, and success.
    EXPECT_EQ(values.size(), 49u + 10u + 1u);
    EXPECT_EQ(FindResult(0xAB30), nullptr);
    EXPECT_EQ(FindResult(0xAB4A), nullptr);
    // ASSERT stops the test here, because the next line would dereference a null pointer.
    ASSERT_NE(FindResult(0xAB67), nullptr);
    EXPECT_STREQ(FindResult(0xAB67)->name, "TAVIK_E_EXCEPTION");
    EXPECT_STREQ(FindResult(0)->name, "TAVIK_OK");
}

TEST(Guard, AnyExceptionBecomesTheExceptionCode) {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    EXPECT_EQ(Guarded([]() -> TavikResult { throw std::bad_alloc(); }), TAVIK_E_EXCEPTION);
    EXPECT_EQ(Guarded([]() -> TavikResult { throw std::runtime_error("x"); }), TAVIK_E_EXCEPTION);
    // Even a thrown number that equals a valid result code isn't passed on as that code; only
    // returned codes come through unchanged.
    EXPECT_EQ(Guarded([]() -> TavikResult { throw 0xAB23u; }), TAVIK_E_EXCEPTION);
    EXPECT_EQ(Guarded([]() -> TavikResult { return TAVIK_E_READ; }), TAVIK_E_READ);
}

// need is signed and 64 bits wide so that a case can hold values a 32-bit count can't, both above
// its range and below zero.
struct CountCase {
    std::int64_t need;
    std::uint32_t countIn;
    CountCheck expected;
    std::uint32_t countOut;
};

class OutputCount : public testing::TestWithParam<CountCase> {};

TEST_P(OutputCount, FollowsTheSizeQueryProtocol) {
    const CountCase& c = GetParam();
    std::uint32_t count = c.countIn;
    EXPECT_EQ(CheckOutputCount(c.need, count), c.expected);
    EXPECT_EQ(count, c.countOut);
}

// A count of 0 on entry asks for the size and receives the need. Otherwise it is the capacity: 3
// for a need of 3 converts, while 2 is refused and stays 2. A need of 0 with a count of 0 is still
// answered as a query.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputCount,
    testing::Values(CountCase{3, 0, CountCheck::kAnswered, 3}, CountCase{0, 0, CountCheck::kAnswered, 0},
                    CountCase{3, 3, CountCheck::kConvert, 3}, CountCase{3, 2, CountCheck::kTooSmall, 2},
                    CountCase{0xFFFFFFFF, 0, CountCheck::kAnswered, 0xFFFFFFFF},
                    // Needs no 32-bit count can hold: refused, nothing stored.
                    CountCase{0x100000000, 0, CountCheck::kTooSmall, 0},
                    CountCase{0x100000000, 0xFFFFFFFF, CountCheck::kTooSmall, 0xFFFFFFFF},
                    CountCase{-1, 0, CountCheck::kTooSmall, 0}, CountCase{-1, 7, CountCheck::kTooSmall, 7}));

// In 32 bits (0xFFFFFFFF + 1) / 2 wraps to 0 and would let any capacity
// pass; the exact need is 0x80000000 bytes.
TEST(OutputCount, NeedsOfHugeCountsAreExact) {
    G721State g{};
    OkiState o{};
    std::int16_t samples[4] = {};
    std::uint8_t bytes[4] = {};
    std::uint32_t count = 0;
    // The count of 0 makes this a size query, so the four-element buffers suffice although the
    // call announces 0xFFFFFFFF samples.
    EXPECT_EQ(TavikIffToG721(&g, samples, 0xFFFFFFFF, bytes, &count, 0, 1), TAVIK_OK);
    EXPECT_EQ(count, 0x80000000u);
    count = 4;
    EXPECT_EQ(TavikIffToG721(&g, samples, 0xFFFFFFFF, bytes, &count, 0, 1), TAVIK_E_BUFFER_TOO_SMALL);
    // A refused call leaves the caller's capacity as it was and doesn't store the need there.
    EXPECT_EQ(count, 4u);

    count = 0;
    EXPECT_EQ(TavikG721ToIff(&g, bytes, 0x7FFFFFFF, samples, &count, 0, 1), TAVIK_OK);
    // Each byte yields two samples, and 2 * 0x7FFFFFFF = 0xFFFFFFFE still fits the 32-bit count.
    EXPECT_EQ(count, 0xFFFFFFFEu);
    // A negative byte count has no representable need.
    for (std::int32_t n : {-1, -2, INT32_MIN}) {
        count = 0;
        EXPECT_EQ(TavikG721ToIff(&g, bytes, n, samples, &count, 0, 1), TAVIK_E_BUFFER_TOO_SMALL) << n;
        EXPECT_EQ(TavikOkiToIff(&o, bytes, n, samples, &count, 1), TAVIK_E_BUFFER_TOO_SMALL) << n;
        EXPECT_EQ(TavikIffToOki(&o, samples, n, bytes, &count, 1), TAVIK_E_BUFFER_TOO_SMALL) << n;
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(o.ready, 0u) << "a refused call must not reset the record";
    count = 0;
    EXPECT_EQ(TavikIffToOki(&o, samples, 0x7FFFFFFF, bytes, &count, 1), TAVIK_OK);
    // Two samples go into a byte, rounded up: (0x7FFFFFFF + 1) / 2 = 0x40000000, with a sum that
    // would overflow a signed 32-bit integer.
    EXPECT_EQ(count, 0x40000000u);
}

TEST(HeapArray, RefusesSizesThatOverflowAndGivesValidEmptyArrays) {
    // 2^63 elements of 2 bytes are 2^64 bytes, which wraps to 0 in 64 bits; unchecked, the request
    // would look like an empty array.
    EXPECT_FALSE(HeapArray<std::int16_t>::Allocate(std::uint64_t{1} << 63).ok());
    const auto empty = HeapArray<std::int16_t>::Allocate(0);
    ASSERT_TRUE(empty.ok());
    // An empty array still has a non-null pointer, so an empty result can't be mistaken for a
    // failed allocation.
    EXPECT_NE(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    const auto some = HeapArray<std::int16_t>::Allocate(1000);
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some.size(), 1000u);
}

// Callers allocate the state records, so their layout is public.
TEST(PublicLayout, StateRecordsHaveTheirDocumentedFieldOrder) {
    EXPECT_EQ(offsetof(G721State, yl), 0u);
    EXPECT_EQ(offsetof(G721State, yu), 4u);
    EXPECT_EQ(offsetof(G721State, dms), 6u);
    EXPECT_EQ(offsetof(G721State, dml), 8u);
    EXPECT_EQ(offsetof(G721State, ap), 10u);
    EXPECT_EQ(offsetof(G721State, a), 12u);
    EXPECT_EQ(offsetof(G721State, b), 16u);
    EXPECT_EQ(offsetof(G721State, pk), 28u);
    EXPECT_EQ(offsetof(G721State, dq), 32u);
    EXPECT_EQ(offsetof(G721State, sr), 44u);
    EXPECT_EQ(offsetof(G721State, td), 48u);
    // The size is checked besides the offsets, since a field added or widened at the end would
    // move no offset but would outgrow the records that callers have allocated.
    EXPECT_EQ(sizeof(G721State), 52u);

    EXPECT_EQ(offsetof(OkiState, ready), 0u);
    EXPECT_EQ(offsetof(OkiState, last), 4u);
    EXPECT_EQ(offsetof(OkiState, index), 6u);
    EXPECT_EQ(offsetof(OkiState, sum), 8u);
    EXPECT_EQ(offsetof(OkiState, pos), 12u);
    EXPECT_EQ(offsetof(OkiState, hist), 14u);
    EXPECT_EQ(sizeof(OkiState), 112u);
}

}  // namespace
}  // namespace tavik
