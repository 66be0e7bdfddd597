// The tavik tool, run as a program: round trips of the bundled sample, the
// chunked streaming against one library call over the whole sample, format
// overrides, exit statuses and failure lines, and the compare command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "results.h"
#include "snr.h"
#include "tavik.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

TEST_F(ToolTest, SampleIsLongerThanOneChunkAndOdd) {
    // The chunking tests below mean something only for such a sample.
    ASSERT_GT(samples_.size(), 32768u * 2);
    ASSERT_EQ(samples_.size() % 2, 1u);
}

// ----- Round trips ----------------------------------------------------------

struct RoundTripCase {
    const char* extension;
    double minSnrDb;
    double minSegSnrDb;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.extension; }

class RoundTrip : public ToolTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, SampleComesBackAboveTheFloor) {
    const RoundTripCase& c = GetParam();
    const std::string coded = At(std::string("speech.") + c.extension), back = At("back.iff");
    Ok({sample_, coded});
    Ok({coded, back});
    EXPECT_EQ(fs::file_size(coded), (samples_.size() + 1) / 2);
    const std::vector<std::int16_t> decoded = ToSamples(ReadBytes(back));
    ASSERT_EQ(decoded.size(), samples_.size() + 1);  // the odd last byte decodes to two samples
    const SnrReport r = MeasureSnr(samples_, decoded, 0);
    EXPECT_EQ(r.samples, samples_.size());
    EXPECT_GT(r.snrDb, c.minSnrDb);
    EXPECT_GT(r.segSnrDb, c.minSegSnrDb);
    EXPECT_GT(r.segments, 100u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip,
                         ::testing::Values(RoundTripCase{"g721", 18.0, 18.0}, RoundTripCase{"vox", 14.0, 14.0}),
                         [](const auto& test) { return std::string(test.param.extension); });

TEST_F(ToolTest, IffToIffIsACopy) {
    Ok({sample_, At("copy.raw")});
    EXPECT_EQ(ReadBytes(At("copy.raw")), sampleBytes_);
}

// ----- Chunked streaming equals one call over the whole sample --------------

struct OneCallCase {
    const char* name;
    const char* extension;
    bool highNibbleFirst;
};

void PrintTo(const OneCallCase& c, std::ostream* os) { *os << c.name; }

class OneCall : public ToolTest, public ::testing::WithParamInterface<OneCallCase> {
protected:
    // The coded bytes and the decoded samples of one library call each.
    void Reference(std::vector<std::uint8_t>& coded, std::vector<std::int16_t>& decoded) const {
        const OneCallCase& c = GetParam();
        const auto n = static_cast<std::uint32_t>(samples_.size());
        coded.resize((n + 1) / 2);
        decoded.resize(2 * coded.size());
        std::uint32_t bytes = static_cast<std::uint32_t>(coded.size());
        std::uint32_t count = static_cast<std::uint32_t>(decoded.size());
        const auto inBytes = static_cast<std::int32_t>(coded.size());
        if (c.extension == std::string("g721")) {
            const std::uint8_t high = c.highNibbleFirst ? 1 : 0;
            G721State enc{}, dec{};
            ASSERT_EQ(TavikIffToG721(&enc, samples_.data(), n, coded.data(), &bytes, high, 1), TAVIK_OK);
            ASSERT_EQ(TavikG721ToIff(&dec, coded.data(), inBytes, decoded.data(), &count, high, 1), TAVIK_OK);
        } else {
            OkiState enc{}, dec{};
            ASSERT_EQ(TavikIffToOki(&enc, samples_.data(), static_cast<std::int32_t>(n), coded.data(), &bytes, 1),
                      TAVIK_OK);
            ASSERT_EQ(TavikOkiToIff(&dec, coded.data(), inBytes, decoded.data(), &count, 1), TAVIK_OK);
        }
        ASSERT_EQ(bytes, coded.size());
        ASSERT_EQ(count, decoded.size());
    }
};

TEST_P(OneCall, ToolBytesEqualOneLibraryCall) {
    const OneCallCase& c = GetParam();
    std::vector<std::uint8_t> coded;
    std::vector<std::int16_t> decoded;
    ASSERT_NO_FATAL_FAILURE(Reference(coded, decoded));

    std::vector<std::string> flags;
    if (c.highNibbleFirst) flags.push_back("-N");
    const std::string file = At(std::string("speech.") + c.extension);
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), flags.begin(), flags.end());
        return args;
    };
    Ok(with({sample_, file}));
    EXPECT_EQ(ReadBytes(file), coded);
    Ok(with({file, At("back.iff")}));
    EXPECT_EQ(ToSamples(ReadBytes(At("back.iff"))), decoded);
}

INSTANTIATE_TEST_SUITE_P(Codecs, OneCall,
                         ::testing::Values(OneCallCase{"G721LowNibbleFirst", "g721", false},
                                           OneCallCase{"G721HighNibbleFirst", "g721", true},
                                           OneCallCase{"Oki", "vox", false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ToolTest, NibbleOrderFlagSwapsTheNibbles) {
    Ok({sample_, At("low.g721")});
    Ok({"--high-nibble-first", sample_, At("high.g721")});
    const std::vector<std::uint8_t> low = ReadBytes(At("low.g721")), high = ReadBytes(At("high.g721"));
    ASSERT_EQ(low.size(), high.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < low.size(); ++i) {
        ASSERT_EQ(high[i], static_cast<std::uint8_t>(low[i] << 4 | low[i] >> 4)) << i;
        differing += high[i] != low[i];
    }
    EXPECT_GT(differing, low.size() / 2);
}

// ----- -t overrides the extension, for inputs and outputs -------------------

TEST_F(ToolTest, TypeOptionOverridesTheExtension) {
    Ok({sample_, At("speech.vox")});
    Ok({sample_, At("speech.g721")});

    // Aliases, both spellings, an unknown and a misleading extension.
    fs::copy_file(sample_, At("speech.dat"));
    Ok({"-t", "raw", At("speech.dat"), "--type=vox", At("out.bin")});
    EXPECT_EQ(ReadBytes(At("out.bin")), ReadBytes(At("speech.vox")));
    Ok({"-tiff", At("speech.dat"), "--type", "G721", At("out.vox")});
    EXPECT_EQ(ReadBytes(At("out.vox")), ReadBytes(At("speech.g721")));

    // G.721 codes in a .vox file decode as G.721 when named so, not as OKI.
    Ok({At("speech.g721"), At("g721.iff")});
    Ok({"-t", "g721", At("out.vox"), At("typed.iff")});
    Ok({At("out.vox"), At("oki.iff")});
    EXPECT_EQ(ReadBytes(At("typed.iff")), ReadBytes(At("g721.iff")));
    EXPECT_NE(ReadBytes(At("oki.iff")), ReadBytes(At("g721.iff")));
}

// ----- Exit statuses and failure lines --------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "@x" stands for the file x in the test folder, "$" for the sample
    int status;
    const char* stderrHas;  // "@x" as in args
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ToolTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    std::string Expand(const std::string& s) const {
        if (s == "$") return sample_;
        return s.starts_with("@") ? At(s.substr(1)) : s;
    }
};

TEST_P(Failures, ExitStatusAndOneLineNamingTheFile) {
    const FailureCase& c = GetParam();
    // An odd byte count cannot be IFF samples; a directory cannot be read.
    WriteBytes(At("odd.iff"), {1, 2, 3});
    fs::create_directory(At("folder.iff"));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Expand(a));
    const Exit r = Tavik(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(Expand(c.stderrHas)), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.starts_with("tavik: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(At("out.g721"))) << "a failed conversion leaves no output";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"NoArguments", {}, 1, "INPUT and an OUTPUT"},
        FailureCase{"OneFile", {"$"}, 1, "INPUT and an OUTPUT"},
        FailureCase{"ThreeFiles", {"$", "@out.g721", "@more.g721"}, 1, "INPUT and an OUTPUT"},
        FailureCase{"UnknownLongOption", {"--bogus", "$", "@out.g721"}, 1, "'--bogus'"},
        FailureCase{"UnknownShortOption", {"-y", "$", "@out.g721"}, 1, "'-y'"},
        FailureCase{"FlagWithValue", {"--high-nibble-first=1", "$", "@out.g721"}, 1, "takes no value"},
        FailureCase{"UnknownFormatName", {"-t", "mp3", "$", "@out.g721"}, 1, "unknown format 'mp3'"},
        FailureCase{"TypeWithoutFile", {"$", "@out.g721", "-t", "iff"}, 1, "no file name follows"},
        FailureCase{"UnknownOutputExtension", {"$", "@out.mp3"}, 1, "@out.mp3: unknown file format"},
        FailureCase{"OutputIsInput", {"@odd.iff", "-t", "iff", "@odd.iff"}, 1, "@odd.iff: is the input"},
        FailureCase{"CompareOneFile", {"compare", "$"}, 1, "REFERENCE and a TEST"},
        FailureCase{"MissingInput", {"@missing.iff", "@out.g721"}, 2, "@missing.iff: No such file or directory"},
        FailureCase{"InputIsADirectory", {"@folder.iff", "@out.g721"}, 2, "@folder.iff: Is a directory"},
        FailureCase{"OddIffInput", {"@odd.iff", "@out.g721"}, 2, "@odd.iff: holds an odd number of bytes (3)"},
        FailureCase{"UncreatableOutput", {"$", "@none/out.g721"}, 2, "@none/out.g721: No such file or directory"},
        FailureCase{"CompareMissingTest", {"compare", "$", "@missing.iff"}, 2, "@missing.iff: No such file"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ToolTest, HelpListsEveryFormatAndVersionPrints) {
    const Exit help = Tavik({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"iff, raw", ".iff .raw", "g721", ".g721", "oki, vox", ".vox", "--type=FORMAT",
                             "--high-nibble-first", "compare", "--align", "Exit status"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const Exit version = Tavik({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("tavik ")) << version.out;
}

// The message of a library result comes from the header's table of codes.
TEST(ToolResults, DescribeResultNamesValueAndMeaning) {
    EXPECT_EQ(DescribeResult(TAVIK_E_BUFFER_TOO_SMALL),
              "TAVIK_E_BUFFER_TOO_SMALL (0xAB1D): the output capacity is below what the input needs");
    EXPECT_TRUE(DescribeResult(TAVIK_OK).starts_with("TAVIK_OK (0x0000): ")) << DescribeResult(TAVIK_OK);
    EXPECT_EQ(DescribeResult(0xAB30), "unknown result code (0xAB30)");
}

// ----- compare ------------------------------------------------------------

// The value printed after `key` in the compare report.
double Field(const std::string& report, const std::string& key) {
    std::istringstream in(report);
    std::string k, v;
    while (in >> k >> v) {
        if (k == key) return std::strtod(v.c_str(), nullptr);
        std::getline(in, k);
    }
    ADD_FAILURE() << key << " missing from:\n" << report;
    return NAN;
}

TEST_F(ToolTest, CompareReportsIdentityAndFindsTheLag) {
    const Exit same = Tavik({"compare", sample_, sample_});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(Field(same.out, "samples"), static_cast<double>(samples_.size()));
    EXPECT_GT(Field(same.out, "snr"), 100.0);
    EXPECT_EQ(Field(same.out, "segsnr"), 35.0);  // every segment at the clamp

    // TEST lags REFERENCE by 15 samples, as after a codec's delay.
    std::vector<std::uint8_t> late(30, 0);
    late.insert(late.end(), sampleBytes_.begin(), sampleBytes_.end());
    WriteBytes(At("late.iff"), late);
    const Exit aligned = Tavik({"compare", "--align", sample_, At("late.iff")});
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_EQ(Field(aligned.out, "lag"), 15.0);
    EXPECT_EQ(Field(aligned.out, "samples"), static_cast<double>(samples_.size()));
    EXPECT_GT(Field(aligned.out, "snr"), 100.0);
    const Exit plain = Tavik({"compare", sample_, At("late.iff")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(Field(plain.out, "lag"), 0.0);
    EXPECT_LT(Field(plain.out, "snr"), 10.0);

    // Any readable format: the G.721 file is decoded before comparing.
    Ok({sample_, At("speech.g721")});
    Ok({At("speech.g721"), At("back.iff")});
    const Exit coded = Tavik({"compare", sample_, At("speech.g721")});
    const Exit decoded = Tavik({"compare", sample_, At("back.iff")});
    ASSERT_EQ(coded.status, 0) << coded.err;
    EXPECT_EQ(coded.out, decoded.out);
}

// The metric on signals worked by hand: a square wave of amplitude 1000
// (mean square 1e6) over two segments, the second silent in some cases.
TEST(ToolSnr, HandWorkedValues) {
    std::vector<std::int16_t> ref(512);
    for (std::size_t i = 0; i < ref.size(); ++i) ref[i] = i % 2 ? 1000 : -1000;
    auto shifted = [&](int add, int times) {
        std::vector<std::int16_t> t(ref.size());
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int16_t>(ref[i] * times + add);
        return t;
    };
    // An error of 10 throughout: 10 log10(1e6 / 100) = 40 dB, segments clamped to 35.
    SnrReport r = MeasureSnr(ref, shifted(10, 1), 0);
    EXPECT_NEAR(r.snrDb, 40.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.segSnrDb, 35.0);
    EXPECT_EQ(r.segments, 2u);
    // TEST = -3 * REF: the error is 4 * REF, -12.04 dB, segments clamped to -10.
    r = MeasureSnr(ref, shifted(0, -3), 0);
    EXPECT_NEAR(r.snrDb, -20.0 * std::log10(4.0), 1e-9);
    EXPECT_DOUBLE_EQ(r.segSnrDb, -10.0);
    // TEST = 0: 0 dB in every segment.
    r = MeasureSnr(ref, shifted(0, 0), 0);
    EXPECT_NEAR(r.snrDb, 0.0, 1e-9);
    EXPECT_NEAR(r.segSnrDb, 0.0, 1e-9);

    // A silent second segment is left out of the segmental SNR even when TEST
    // is loud there; the whole-signal SNR still counts its error.
    std::fill(ref.begin() + 256, ref.end(), 3);
    const std::vector<std::int16_t> test(ref.begin(), ref.begin() + 256);
    std::vector<std::int16_t> loud = test;
    loud.resize(512, 1000);
    r = MeasureSnr(ref, loud, 0);
    EXPECT_EQ(r.segments, 1u);
    EXPECT_DOUBLE_EQ(r.segSnrDb, 35.0);
    EXPECT_LT(r.snrDb, 5.0);

    // Lag: only the overlap is compared.
    std::vector<std::int16_t> late(5, 0);
    late.insert(late.end(), ref.begin(), ref.end());
    r = MeasureAlignedSnr(ref, late, 64);
    EXPECT_EQ(r.lag, 5);
    EXPECT_EQ(r.samples, ref.size());
    EXPECT_TRUE(std::isinf(r.snrDb));
    // TEST ahead of REFERENCE (a codec that drops its delay): a negative lag.
    const std::vector<std::int16_t> early(ref.begin() + 7, ref.end());
    r = MeasureAlignedSnr(ref, early, 64);
    EXPECT_EQ(r.lag, -7);
    EXPECT_EQ(r.samples, early.size());
    EXPECT_TRUE(std::isinf(r.snrDb));
}

}  // namespace
}  // namespace tavik::tool
