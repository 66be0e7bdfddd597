// Fuzzes the MS GSM WAV and raw GSM file conversions: the fuzzer's bytes
// after the first become one file, read as an MS GSM WAV file by
// TavikMSGsmToIff (mode 0, and mode 1 or 2 with a target level, both chosen
// by the first byte) and TavikGsmMSToRaw, and as a raw GSM file by
// TavikGsmRawToMS. The seeds (fuzz/corpus/gsm) are MS GSM files of sox at
// 8000 and 16000 Hz, one with a LIST chunk before the data as ffmpeg
// writes it, and raw files of toast, each behind its first byte.
//
// Checked on every call: the result is a known code; a success leaves its
// output and no temporary file in TMP (a private folder, emptied after each
// call, since a failure may leave its temporary files). What a success
// writes is checked against the header the RIFF reader finds in the same
// bytes: an 8000 Hz MS GSM file decodes to 320 samples for each whole pair
// the file holds (and 160 for a last half pair) and repacks to 66 bytes for each pair of its data chunk (a
// partial last pair to as many bytes as it has); other rates re-encode to
// whole pairs. Any bytes repack as raw
// frames into an MS GSM file of the layout the library writes, which
// repacks back to the same frames, their signature nibbles set to 0xD.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "platform/riff.h"
#include "platform/stream_io.h"
#include "tavik.h"
#include "voice/wav_format.h"

namespace {

#define FUZZ_CHECK(cond, result)                                                          \
    do {                                                                                  \
        if (!(cond)) tavik::fuzz::Fail("fuzz_gsm", #cond, static_cast<unsigned>(result)); \
    } while (false)

constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kPairBytes = 65;
constexpr std::size_t kFrameSamples = 160;
constexpr std::size_t kPairSamples = 320;

std::string dir;  // the fuzzer's private folder
std::string tmp;  // TMP, inside it

// Removes every file in TMP; true when there was none.
bool EmptyTmp() {
    bool empty = true;
    if (DIR* d = opendir(tmp.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            empty = false;
            unlink((tmp + "/" + name).c_str());
        }
        closedir(d);
    }
    return empty;
}

std::vector<std::uint8_t> Load(const std::string& path) {
    std::vector<std::uint8_t> b;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A call's result, with what every result must satisfy; on success the
// output exists and no temporary file is left. TMP is emptied after.
void After(TavikResult r, const std::string& output) {
    FUZZ_CHECK(tavik::fuzz::IsKnownCode(r), r);
    const bool tmpWasEmpty = EmptyTmp();
    if (r == TAVIK_OK) {
        FUZZ_CHECK(Exists(output), r);
        FUZZ_CHECK(tmpWasEmpty, r);
    }
}

// What the RIFF reader finds in the bytes as a WAV file.
struct Header {
    bool ok = false;
    tavik::WaveFormat format;
    std::uint32_t dataSize = 0;
    std::uint64_t dataHeld = 0;  // of dataSize, the bytes the file holds
};

Header ReadHeader(const std::uint8_t* data, std::size_t size) {
    tavik::platform::MemoryInStream in(data, size);
    tavik::platform::RiffReader reader(in);
    std::uint8_t record[tavik::kWavFormatBufferBytes] = {};
    std::uint32_t recordBytes = 0;
    Header h;
    h.ok = tavik::WavReadHeader(reader, record, recordBytes, h.dataSize) == TAVIK_OK;
    if (h.ok) {
        h.format = tavik::ParseWaveFormat(std::span<const std::uint8_t>(record, recordBytes));
        h.dataHeld = std::min<std::uint64_t>(h.dataSize, reader.Remaining());
    }
    return h;
}

bool IsGsmAt8000(const Header& h) {
    return h.ok && h.format.tag == 0x31 && h.format.channels == 1 && h.format.blockAlign == kPairBytes &&
           h.format.samplesPerSec == 8000;
}

void FuzzMsGsm(const std::string& in, const Header& h, std::uint8_t choice) {
    const std::string iff = dir + "/out.iff";
    TavikResult r = TavikMSGsmToIff(in.c_str(), iff.c_str(), 0, 0.0);
    After(r, iff);
    if (r == TAVIK_OK) {
        const std::size_t bytes = Load(iff).size();
        FUZZ_CHECK(bytes % 2 == 0, r);
        if (IsGsmAt8000(h)) {
            const std::uint64_t rest = h.dataHeld % kPairBytes;
            FUZZ_CHECK(
                bytes == (h.dataHeld / kPairBytes * kPairSamples + (rest >= kFrameBytes ? kFrameSamples : 0)) * 2, r);
        }
    }
    unlink(iff.c_str());

    const std::uint8_t mode = 1 + (choice & 1);
    const double target = -63.0 + (choice >> 2);
    r = TavikMSGsmToIff(in.c_str(), iff.c_str(), mode, target);
    After(r, iff);
    unlink(iff.c_str());

    const std::string raw = dir + "/out.gsm";
    r = TavikGsmMSToRaw(in.c_str(), raw.c_str());
    After(r, raw);
    if (r == TAVIK_OK) {
        FUZZ_CHECK(h.ok && h.format.tag == 0x31, r);
        const std::size_t bytes = Load(raw).size();
        if (h.format.samplesPerSec == 8000) {
            // Repacked straight from the file, which must hold all of it.
            FUZZ_CHECK(h.dataHeld == h.dataSize, r);
            const std::size_t d = h.dataSize;
            // Whole frames only: a half pair gives one.
            FUZZ_CHECK(bytes == d / kPairBytes * 2 * kFrameBytes + (d % kPairBytes >= kFrameBytes ? kFrameBytes : 0),
                       r);
        } else {
            FUZZ_CHECK(bytes % (2 * kFrameBytes) == 0, r);
        }
    }
    unlink(raw.c_str());
}

void FuzzRaw(const std::string& in, const std::uint8_t* data, std::size_t size) {
    const std::string ms = dir + "/out.wav";
    TavikResult r = TavikGsmRawToMS(in.c_str(), ms.c_str());
    After(r, ms);
    FUZZ_CHECK(r == TAVIK_OK, r);  // any bytes are raw frames
    const std::vector<std::uint8_t> wav = Load(ms);
    const std::size_t tail = size % (2 * kFrameBytes);
    const std::size_t d = size / (2 * kFrameBytes) * kPairBytes + std::min(tail, kPairBytes);
    FUZZ_CHECK(wav.size() == 60 + d + (d & 1), r);
    FUZZ_CHECK(std::memcmp(wav.data(), "RIFF", 4) == 0 && Le32(wav, 4) == wav.size() - 8, r);
    FUZZ_CHECK(std::memcmp(wav.data() + 40, "fact", 4) == 0 && Le32(wav, 48) == size / kFrameBytes * kFrameSamples, r);
    FUZZ_CHECK(std::memcmp(wav.data() + 52, "data", 4) == 0 && Le32(wav, 56) == d, r);

    // Back to raw frames: every whole frame of a whole unit, and the first
    // frame of a last unit that holds it, comes back with its signature.
    const std::string raw = dir + "/back.gsm";
    r = TavikGsmMSToRaw(ms.c_str(), raw.c_str());
    After(r, raw);
    FUZZ_CHECK(r == TAVIK_OK, r);
    const std::vector<std::uint8_t> back = Load(raw);
    const std::size_t frames = size / (2 * kFrameBytes) * 2 + (tail >= kFrameBytes ? 1 : 0);
    FUZZ_CHECK(back.size() >= frames * kFrameBytes, r);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* a = data + f * kFrameBytes;
        const std::uint8_t* b = back.data() + f * kFrameBytes;
        FUZZ_CHECK(b[0] == (0xD0 | (a[0] & 0x0F)) && std::memcmp(a + 1, b + 1, kFrameBytes - 1) == 0, r);
    }
    unlink(ms.c_str());
    unlink(raw.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char t[] = "/tmp/fuzz_gsm_XXXXXX";
    if (mkdtemp(t) == nullptr) std::abort();
    dir = t;
    tmp = dir + "/tmp";
    if (mkdir(tmp.c_str(), 0700) != 0) std::abort();
    setenv("TMP", tmp.c_str(), 1);
    // The folder goes when the fuzzer exits.
    std::atexit([] {
        for (const char* name : {"/in", "/out.iff", "/out.gsm", "/out.wav", "/back.gsm"}) unlink((dir + name).c_str());
        EmptyTmp();
        rmdir(tmp.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t* file = data + 1;
    const std::size_t bytes = size - 1;
    const std::string in = dir + "/in";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (bytes > 0 && std::fwrite(file, 1, bytes, f) != bytes) std::abort();
    if (std::fclose(f) != 0) std::abort();

    FuzzMsGsm(in, ReadHeader(file, bytes), data[0]);
    FuzzRaw(in, file, bytes);
    unlink(in.c_str());
    return 0;
}
