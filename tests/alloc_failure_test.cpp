// Allocation failures: this binary replaces the library's allocator (the
// archive's heap.cpp is then not linked), so every allocation can be made to
// fail. Exports that allocate are tested for TAVIK_E_NO_MEMORY here.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/heap.h"
#include "speech_sample.h"
#include "tavik.h"
#include "wav_fixture.h"

namespace tavik {

namespace {
// Allocations left before they start to fail; negative: never fail.
thread_local int allocationsLeft = -1;

// True when the next allocation may succeed (and counts it).
bool MayAllocate() noexcept {
    if (allocationsLeft == 0) return false;
    if (allocationsLeft > 0) --allocationsLeft;
    return true;
}
}  // namespace

void* RawAlloc(std::size_t bytes) noexcept { return MayAllocate() ? std::malloc(bytes) : nullptr; }

void RawFree(void* p) noexcept { std::free(p); }

void* RawAllocForCaller(std::size_t bytes) noexcept { return MayAllocate() ? std::malloc(bytes) : nullptr; }

// Reserving address space and each commit into it count as allocations.
void* RawReserve(std::size_t bytes) noexcept {
    if (!MayAllocate()) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool RawCommit(void* at, std::size_t bytes) noexcept {
    return MayAllocate() && ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void RawDecommit(void* at, std::size_t bytes) noexcept {
    ::madvise(at, bytes, MADV_DONTNEED);
    ::mprotect(at, bytes, PROT_NONE);
}

void RawUnreserve(void* base, std::size_t bytes) noexcept { ::munmap(base, bytes); }

namespace {

TEST(AllocationFailure, HeapArrayIsEmptyWhenTheAllocatorFails) {
    allocationsLeft = 1;
    const auto first = HeapArray<int>::Allocate(16);
    const auto second = HeapArray<int>::Allocate(16);
    allocationsLeft = -1;
    EXPECT_TRUE(first.ok());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(second.size(), 0u);
}

// Each call fails its k-th allocation for k = 0, 1, ... until it succeeds:
// every failure is TAVIK_E_NO_MEMORY, writes no output count, and (under
// ASan) leaks nothing and touches nothing it does not own.
struct Scenario {
    const char* name;
    std::function<TavikResult(std::uint32_t& count)> call;
};

std::vector<std::int16_t> Tone(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    return s;
}

TEST(AllocationFailure, BufferConversionsReportNoMemory) {
    const std::vector<std::int16_t> pcm = Tone(240 + 256 * 40);
    std::vector<std::uint8_t> codes(pcm.size() / 2);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i * 11);
    std::vector<std::uint16_t> sbc(36 * 20);
    for (std::size_t i = 0; i < sbc.size(); ++i) sbc[i] = static_cast<std::uint16_t>(i * 977);
    std::vector<std::uint8_t> out8(1 << 20);
    std::vector<std::uint16_t> out16(1 << 19);
    std::vector<std::int16_t> outPcm(1 << 19);
    const auto n8 = static_cast<std::uint32_t>(codes.size());
    const auto nw = static_cast<std::uint32_t>(sbc.size());

    const Scenario scenarios[] = {
        {"IffToSbc",
         [&](std::uint32_t& c) {
             SbcEncoderState st{};
             std::vector<std::int16_t> in = pcm;  // halved in place
             return TavikIffToSbc(&st, in.data(), static_cast<std::uint32_t>(in.size()), out16.data(), &c, 0);
         }},
        {"SbcToIff",
         [&](std::uint32_t& c) {
             SbcDecoderState st{};
             return TavikSbcToIff(&st, sbc.data(), nw, outPcm.data(), &c, 2);
         }},
        {"G721ToOki", [&](std::uint32_t& c) { return TavikG721ToOki(codes.data(), n8, out8.data(), &c, 0); }},
        {"OkiToG721", [&](std::uint32_t& c) { return TavikOkiToG721(codes.data(), n8, out8.data(), &c, 1); }},
        {"G721ToSbc", [&](std::uint32_t& c) { return TavikG721ToSbc(codes.data(), n8, out16.data(), &c, 0); }},
        {"OkiToSbc", [&](std::uint32_t& c) { return TavikOkiToSbc(codes.data(), n8, out16.data(), &c); }},
        {"SbcToG721", [&](std::uint32_t& c) { return TavikSbcToG721(sbc.data(), nw, out8.data(), &c, 0); }},
        {"SbcToOki", [&](std::uint32_t& c) { return TavikSbcToOki(sbc.data(), nw, out8.data(), &c); }},
    };
    for (const Scenario& s : scenarios) {
        bool succeeded = false;
        for (int k = 0; k < 64 && !succeeded; ++k) {
            std::uint32_t count = 1 << 19;
            allocationsLeft = k;
            const TavikResult r = s.call(count);
            allocationsLeft = -1;
            if (r == TAVIK_OK) {
                succeeded = true;
                EXPECT_GT(k, 0) << s.name << " allocates nothing";
            } else {
                EXPECT_EQ(r, TAVIK_E_NO_MEMORY) << s.name << ", allocation " << k;
            }
        }
        EXPECT_TRUE(succeeded) << s.name;
    }
}

// WAV files to IFF, with and without level normalisation (which passes
// through a temporary file): every failed allocation gives a memory code or
// the temporary-name code, and no temporary file is left behind.
TEST(AllocationFailure, WavToIffReportsNoMemoryAndLeavesNoTemporaryFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavik_alloc_" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    // 0.2 s of a tone at 22050 Hz, 16-bit stereo.
    const std::uint32_t frames = 4410;
    {
        std::ofstream f(dir / "in.wav", std::ios::binary);
        auto le = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
        };
        f.write("RIFF", 4);
        le(36 + frames * 4, 4);
        f.write("WAVEfmt ", 8);
        le(16, 4);
        le(1, 2);
        le(2, 2);
        le(22050, 4);
        le(22050 * 4, 4);
        le(4, 2);
        le(16, 2);
        f.write("data", 4);
        le(frames * 4, 4);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto v = static_cast<std::uint32_t>(static_cast<std::uint16_t>((i * 97) % 8000 - 4000));
            le(v | (v << 16), 4);
        }
    }
    const tavik::wavtest::TmpOverride useTmp(dir / "tmp");
    for (const std::uint8_t mode : {0, 1, 2}) {
        bool succeeded = false;
        for (int k = 0; k < 64 && !succeeded; ++k) {
            allocationsLeft = k;
            const TavikResult r = TavikWavToIff((dir / "in.wav").c_str(), (dir / "out.iff").c_str(), mode, -20.0);
            allocationsLeft = -1;
            if (r == TAVIK_OK) {
                succeeded = true;
                EXPECT_GT(k, 0) << "mode " << int{mode} << " allocates nothing";
            } else {
                EXPECT_TRUE(r == TAVIK_E_NO_MEMORY || r == TAVIK_E_LEVEL_MEMORY || r == TAVIK_E_TEMP_NAME)
                    << "mode " << int{mode} << ", allocation " << k << ": 0x" << std::hex << r;
            }
            EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "mode " << int{mode} << ", allocation " << k;
        }
        EXPECT_TRUE(succeeded) << "mode " << int{mode};
    }
    fs::remove_all(dir);
}

// Voice blocks to IFF and WAV in memory, WAV files to voice blocks and back:
// every failed allocation is a memory code (or the temporary-name code) and
// leaks nothing; a temporary IFF left after a failure is the call's own.
TEST(AllocationFailure, VoiceBlockAndWavConversionsReportNoMemory) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavik_alloc_vb_" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    const tavik::wavtest::TmpOverride useTmp(dir / "tmp");

    // 100 frames of SBC coded from a tone, as voice blocks and as a WAV.
    std::vector<std::int16_t> pcm = Tone(240 + 256 * 50);
    {
        std::ofstream f(dir / "in.wav", std::ios::binary);
        auto le = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
        };
        const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
        f.write("RIFF", 4);
        le(36 + bytes, 4);
        f.write("WAVEfmt ", 8);
        for (const std::uint32_t v : {16u, 1u, 1u}) le(v, v == 16 ? 4 : 2);
        le(8000, 4);
        le(16000, 4);
        le(2, 2);
        le(16, 2);
        f.write("data", 4);
        le(bytes, 4);
        for (const std::int16_t v : pcm) le(static_cast<std::uint16_t>(v), 2);
    }
    std::vector<std::uint16_t> sbc(36 * 60);
    std::uint32_t words = static_cast<std::uint32_t>(sbc.size());
    SbcEncoderState st{};
    ASSERT_EQ(TavikIffToSbc(&st, pcm.data(), 240 + 256 * 50, sbc.data(), &words, 0), TAVIK_OK);
    std::vector<std::uint8_t> vb(8192 * 2);
    std::uint32_t vbBytes = static_cast<std::uint32_t>(vb.size());
    ASSERT_EQ(TavikSbcToVoiceblk(sbc.data(), words, vb.data(), &vbBytes, 0), TAVIK_OK);
    {
        std::ofstream f(dir / "in.vbk", std::ios::binary);
        f.write(reinterpret_cast<const char*>(vb.data()), vbBytes);
    }
    std::vector<std::uint8_t> out(1 << 17);
    const std::string wav = (dir / "in.wav").string();
    const std::string vbk = (dir / "in.vbk").string();
    const std::string outVbk = (dir / "out.vbk").string();
    const std::string outWav = (dir / "out.wav").string();

    const Scenario scenarios[] = {
        {"VBToIffBuf", [&](std::uint32_t& c) { return TavikVBToIffBuf(vb.data(), vbBytes, out.data(), &c, 0); }},
        {"VBToWavBuf", [&](std::uint32_t& c) { return TavikVBToWavBuf(vb.data(), vbBytes, out.data(), &c, 0); }},
        {"WavToVoiceblk", [&](std::uint32_t&) { return TavikWavToVoiceblk(wav.c_str(), outVbk.c_str(), 0, 0, 1); }},
        {"WavToVoiceblk level",
         [&](std::uint32_t&) { return TavikWavToVoiceblk(wav.c_str(), outVbk.c_str(), 1, -20.0, 0); }},
        {"VoiceblkToWav", [&](std::uint32_t&) { return TavikVoiceblkToWav(vbk.c_str(), outWav.c_str(), 0, 1, 2); }},
    };
    for (const Scenario& s : scenarios) {
        bool succeeded = false;
        for (int k = 0; k < 64 && !succeeded; ++k) {
            std::uint32_t count = static_cast<std::uint32_t>(out.size());
            allocationsLeft = k;
            const TavikResult r = s.call(count);
            allocationsLeft = -1;
            if (r == TAVIK_OK) {
                succeeded = true;
                EXPECT_GT(k, 0) << s.name << " allocates nothing";
                EXPECT_TRUE(fs::is_empty(dir / "tmp")) << s.name;
            } else {
                EXPECT_TRUE(r == TAVIK_E_NO_MEMORY || r == TAVIK_E_LEVEL_MEMORY || r == TAVIK_E_TEMP_NAME)
                    << s.name << ", allocation " << k << ": 0x" << std::hex << r;
            }
            for (const auto& e : fs::directory_iterator(dir / "tmp")) fs::remove(e.path());
        }
        EXPECT_TRUE(succeeded) << s.name;
    }
    fs::remove_all(dir);
}

// Fax blocks to TIFF in memory and TIFF files to fax blocks: a failed
// allocation is a memory code, or TAVIK_E_WRITE where the page's coded data
// cannot be kept.
TEST(AllocationFailure, FaxConversionsReportNoMemory) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavik_alloc_fax_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::uint8_t> rows(40 * 216, 0xFF);
    for (std::size_t i = 0; i < rows.size(); i += 7) rows[i] = 0x0F;
    std::uint8_t* page = nullptr;
    ASSERT_EQ(TavikBmpToFax(rows.data(), nullptr, 40, 1728, 1, 0, 0, nullptr, TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY,
                            &page),
              TAVIK_OK);
    std::size_t pageBytes = page[0] | (page[1] << 8);  // one block
    std::vector<std::uint8_t> tiff;
    {
        std::uint32_t need = 0;
        ASSERT_EQ(TavikFaxblk2TiffBuf(page, static_cast<std::int32_t>(pageBytes), nullptr, &need, 0), TAVIK_OK);
        tiff.resize(need);
    }
    const auto allowed = [](TavikResult r) { return r == TAVIK_E_NO_MEMORY || r == TAVIK_E_WRITE; };
    bool succeeded = false;
    for (int k = 0; k < 64 && !succeeded; ++k) {
        std::uint32_t capacity = static_cast<std::uint32_t>(tiff.size());
        allocationsLeft = k;
        const TavikResult r =
            TavikFaxblk2TiffBuf(page, static_cast<std::int32_t>(pageBytes), tiff.data(), &capacity, 0);
        allocationsLeft = -1;
        succeeded = r == TAVIK_OK;
        if (!succeeded)
            EXPECT_TRUE(allowed(r)) << "to TIFF, allocation " << k << ": 0x" << std::hex << r;
        else
            EXPECT_GT(k, 0);
    }
    EXPECT_TRUE(succeeded);
    std::free(page);
    std::ofstream(dir / "page.tif", std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
    succeeded = false;
    for (int k = 0; k < 64 && !succeeded; ++k) {
        allocationsLeft = k;
        const TavikResult r = TavikTiff2Faxblk((dir / "page.tif").c_str(), (dir / "page.fax").c_str(), 0);
        allocationsLeft = -1;
        succeeded = r == TAVIK_OK;
        if (!succeeded)
            EXPECT_TRUE(allowed(r)) << "to fax blocks, allocation " << k << ": 0x" << std::hex << r;
        else
            EXPECT_GT(k, 0);
    }
    EXPECT_TRUE(succeeded);
    fs::remove_all(dir);
}

// BMP and image rows to fax blocks: the row window, the page's reservation,
// each commit into it and the buffer handed to the caller are allocations
// that can fail. Each failure is TAVIK_E_NO_MEMORY, hands out no buffer and
// leaves no output file. The page of dense rows takes five blocks, so the
// commits of later blocks, block ends and the directory are reached too.
TEST(AllocationFailure, BmpToFaxReportsNoMemoryAndLeavesNoOutput) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavik_alloc_bmp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr std::uint32_t kLines = 40;
    std::vector<std::uint8_t> rows(kLines * 216, 0x55);  // one-pixel stripes, pixel 0 black
    {
        std::ofstream f(dir / "page.bmp", std::ios::binary);
        auto le = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
        };
        f.write("BM", 2);
        le(62 + static_cast<std::uint32_t>(rows.size()), 4);
        le(0, 4);
        le(62, 4);
        le(40, 4);
        le(1728, 4);
        le(static_cast<std::uint32_t>(-static_cast<std::int32_t>(kLines)), 4);
        le(1, 2);
        le(1, 2);
        for (int i = 0; i < 6; ++i) le(0, 4);
        le(0, 4);
        le(0xFFFFFF, 4);
        f.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    }
    const std::string bmp = (dir / "page.bmp").string(), fax = (dir / "page.fax").string();
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool padded;
    };
    for (const Case& c : {Case{"rows to memory", TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, false},
                          Case{"rows to memory, padded", TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, true},
                          Case{"BMP to memory", TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, false},
                          Case{"BMP to file", TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, false},
                          Case{"BMP to file, padded", TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, true}}) {
        bool succeeded = false;
        int failures = 0;
        for (int k = 0; k < 64 && !succeeded; ++k) {
            std::uint8_t* out = nullptr;
            allocationsLeft = k;
            const TavikResult r =
                TavikBmpToFax(rows.data(), bmp.c_str(), kLines, 1728, 1, c.padded, 0, fax.c_str(), c.flags, &out);
            allocationsLeft = -1;
            succeeded = r == TAVIK_OK;
            if (!succeeded) {
                ++failures;
                EXPECT_EQ(r, TAVIK_E_NO_MEMORY) << c.name << ", allocation " << k << ": 0x" << std::hex << r;
                EXPECT_EQ(out, nullptr) << c.name << ", allocation " << k;
                EXPECT_FALSE(fs::exists(fax)) << c.name << ", allocation " << k;
            }
            std::free(out);
        }
        EXPECT_TRUE(succeeded) << c.name;
        EXPECT_GE(failures, 6) << c.name << ": the reservation, five blocks and the output";
        fs::remove(fax);
    }
    fs::remove_all(dir);
}

// The eight GSM file conversions, on 1.2 s of speech: every failed
// allocation is a memory code (or the temporary-name code, when the name
// cannot be had) and leaves at most the temporary files that the conversion
// keeps after a failure; a success leaves none. A conversion whose buffers
// are all had before its output is created leaves no output; the others
// leave the output they created, as the library's rule for outputs after a
// failure has it. libgsm's own state comes from malloc, outside the seam,
// and never fails here.
TEST(AllocationFailure, GsmFileConversionsReportNoMemory) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavik_alloc_gsm_" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    const tavik::wavtest::TmpOverride useTmp(dir / "tmp");
    const auto in = [&](const char* name) { return (dir / name).string(); };

    std::vector<std::int16_t> speech = LoadSpeechSample();
    ASSERT_GT(speech.size(), 9601u);
    speech.resize(9601);  // 30 blocks and a part of one
    tavik::wavtest::WriteBytes(in("in.iff"), tavik::wavtest::Samples16(speech));
    ASSERT_EQ(TavikIffToMSGsm(in("in.iff").c_str(), in("in.wav").c_str(), 0, 0), TAVIK_OK);
    ASSERT_EQ(TavikGsmMSToRaw(in("in.wav").c_str(), in("in.gsm").c_str()), TAVIK_OK);
    ASSERT_EQ(TavikMSGsmToSbc(in("in.wav").c_str(), in("in.sbc").c_str(), 0, 0), TAVIK_OK);
    ASSERT_EQ(TavikMSGsmToVoiceblk(in("in.wav").c_str(), in("in.vbk").c_str(), 0, 0, 1), TAVIK_OK);
    // The same file declared at 16000 Hz (3250 bytes a second): decoded,
    // resampled and, for raw GSM, encoded again.
    tavik::wavtest::Bytes wide = tavik::wavtest::ReadBytes(in("in.wav"));
    ASSERT_GT(wide.size(), 60u);
    for (const auto& [at, v] : {std::pair{24, 16000u}, std::pair{28, 3250u}}) {
        for (int i = 0; i < 4; ++i) wide[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    tavik::wavtest::WriteBytes(in("in16k.wav"), wide);
    ASSERT_TRUE(fs::is_empty(dir / "tmp"));

    struct GsmScenario {
        const char* name;
        std::function<TavikResult(const char* out)> call;
        std::size_t kept;   // temporary files a failure may leave
        bool leavesOutput;  // a failure may leave the output it created
    };
    const std::string wav = in("in.wav"), wide16k = in("in16k.wav");
    const GsmScenario scenarios[] = {
        {"MSGsmToIff", [&](const char* o) { return TavikMSGsmToIff(wav.c_str(), o, 0, 0); }, 0, false},
        {"MSGsmToIff level", [&](const char* o) { return TavikMSGsmToIff(wav.c_str(), o, 1, -20.0); }, 1, false},
        {"MSGsmToIff threshold", [&](const char* o) { return TavikMSGsmToIff(wav.c_str(), o, 2, -20.0); }, 1, false},
        {"MSGsmToIff 16 kHz", [&](const char* o) { return TavikMSGsmToIff(wide16k.c_str(), o, 0, 0); }, 1, false},
        {"MSGsmToIff 16 kHz level", [&](const char* o) { return TavikMSGsmToIff(wide16k.c_str(), o, 1, -20.0); }, 2,
         false},
        {"IffToMSGsm", [&](const char* o) { return TavikIffToMSGsm(in("in.iff").c_str(), o, 7, 9); }, 0, false},
        {"MSGsmToSbc", [&](const char* o) { return TavikMSGsmToSbc(wav.c_str(), o, 0, 0); }, 1, true},
        {"MSGsmToSbc level", [&](const char* o) { return TavikMSGsmToSbc(wav.c_str(), o, 1, -20.0); }, 2, true},
        {"MSGsmToVoiceblk", [&](const char* o) { return TavikMSGsmToVoiceblk(wav.c_str(), o, 0, 0, 0); }, 1, true},
        {"MSGsmToVoiceblk padded 16 kHz",
         [&](const char* o) { return TavikMSGsmToVoiceblk(wide16k.c_str(), o, 2, -20.0, 1); }, 3, true},
        {"SbcToMSGsm", [&](const char* o) { return TavikSbcToMSGsm(in("in.sbc").c_str(), o); }, 1, false},
        {"VoiceblkToMSGsm", [&](const char* o) { return TavikVoiceblkToMSGsm(in("in.vbk").c_str(), o, 1, 0x11, 0x22); },
         1, false},
        {"GsmRawToMS", [&](const char* o) { return TavikGsmRawToMS(in("in.gsm").c_str(), o); }, 1, false},
        {"GsmMSToRaw", [&](const char* o) { return TavikGsmMSToRaw(wav.c_str(), o); }, 0, false},
        {"GsmMSToRaw 16 kHz", [&](const char* o) { return TavikGsmMSToRaw(wide16k.c_str(), o); }, 2, false},
    };
    const std::string out = in("out");
    for (const GsmScenario& s : scenarios) {
        bool succeeded = false;
        int failures = 0;
        int outputs = 0;
        std::size_t mostKept = 0;
        for (int k = 0; k < 64 && !succeeded; ++k) {
            fs::remove(out);
            allocationsLeft = k;
            const TavikResult r = s.call(out.c_str());
            allocationsLeft = -1;
            std::size_t kept = 0;
            for (const auto& e : fs::directory_iterator(dir / "tmp")) {
                EXPECT_EQ(e.path().filename().string().rfind("_tavtmp", 0), 0u) << s.name << ": " << e.path();
                fs::remove(e.path());
                ++kept;
            }
            if (r == TAVIK_OK) {
                succeeded = true;
                EXPECT_EQ(kept, 0u) << s.name << ": temporary files after success";
                EXPECT_TRUE(fs::exists(out)) << s.name;
                continue;
            }
            ++failures;
            mostKept = std::max(mostKept, kept);
            EXPECT_TRUE(r == TAVIK_E_NO_MEMORY || r == TAVIK_E_LEVEL_MEMORY || r == TAVIK_E_TEMP_NAME)
                << s.name << ", allocation " << k << ": 0x" << std::hex << r;
            if (fs::exists(out)) {
                ++outputs;
                EXPECT_TRUE(s.leavesOutput) << s.name << ", allocation " << k << ": 0x" << std::hex << r;
            }
            EXPECT_LE(kept, s.kept) << s.name << ", allocation " << k;
        }
        EXPECT_TRUE(succeeded) << s.name;
        EXPECT_GT(failures, 0) << s.name << " allocates nothing";
        std::printf("%-30s %2d failing allocations, %2d leaving the output, at most %zu temporary files kept\n", s.name,
                    failures, outputs, mostKept);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavik
