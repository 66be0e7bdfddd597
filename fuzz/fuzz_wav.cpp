// Fuzzes the WAV reader: the fuzzer's bytes become a file that TavikWavToIff
// converts. The first byte picks the normalisation mode (0, 1 or 2) and the
// target level (-63 to 0 dB, the range that normalisation accepts); the rest
// is the file. Most inputs are mutations of the seed
// WAVs, so the parser's paths past the header are reached too.
//
// Checked on every call: the result is a known code; no temporary file is
// left in TMP (a private folder) whatever the result; a successful
// conversion of a non-empty IFF comes with an output file. The RIFF reader
// over the bytes in memory finds the same format record and data chunk, and
// reads the same data, as over the file. And the bytes taken as IFF, written
// as a WAV into a buffer of exactly the size the WAV needs and into one a
// byte smaller: the first succeeds and reads back to the same bytes, the
// second fails within its bounds.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/result_table.h"
#include "fuzz_util.h"
#include "platform/file.h"
#include "platform/riff.h"
#include "platform/stream_io.h"
#include "tavik.h"
#include "voice/wav_format.h"

namespace {

std::string dir;  // the fuzzer's private folder, also TMP

[[noreturn]] void Fail(const char* what, TavikResult result) {
    std::fprintf(stderr, "fuzz_wav: invariant broken: %s (result 0x%04X)\n", what, static_cast<unsigned>(result));
    std::abort();
}

bool TmpIsEmpty(const std::string& tmp) {
    DIR* d = opendir(tmp.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") empty = false;
    }
    closedir(d);
    return empty;
}

// What the RIFF reader finds in a WAV: the header's result, the format
// record and the first bytes of the data chunk.
struct Seen {
    TavikResult result = TAVIK_OK;
    std::uint32_t recordBytes = 0;
    std::uint32_t dataSize = 0;
    std::uint8_t record[tavik::kWavFormatBufferBytes] = {};
    std::int64_t got = 0;
    std::uint8_t data[256] = {};
    bool operator==(const Seen& o) const {
        return result == o.result && recordBytes == o.recordBytes && dataSize == o.dataSize && got == o.got &&
               std::memcmp(record, o.record, sizeof record) == 0 && std::memcmp(data, o.data, sizeof data) == 0;
    }
};

Seen ReadWav(tavik::platform::InStream& in) {
    tavik::platform::RiffReader reader(in);
    Seen s;
    s.result = tavik::WavReadHeader(reader, s.record, s.recordBytes, s.dataSize);
    if (s.result == TAVIK_OK) s.got = reader.Read(s.data, sizeof s.data);
    return s;
}

void CheckReaders(const std::string& wav, const std::uint8_t* data, std::size_t size) {
    tavik::platform::File file = tavik::platform::File::OpenRead(wav.c_str());
    if (!file.ok()) std::abort();
    tavik::platform::MemoryInStream memory(data, size);
    if (!(ReadWav(file) == ReadWav(memory))) Fail("the reader over memory differs from the reader over the file", 0);
}

// WriteIffWav of `iff` into a buffer of exactly `capacity` bytes.
TavikResult WriteWavInMemory(const std::uint8_t* iff, std::size_t size, std::uint32_t note1,
                             tavik::fuzz::Buffer<std::uint8_t>& out, std::size_t& written) {
    tavik::platform::MemoryInStream in(iff, size);
    tavik::platform::BoundedOutStream stream(out.data(), out.size());
    tavik::platform::RiffWriter writer(stream);
    const TavikResult r = tavik::WriteIffWav(in, writer, note1, 0);
    written = stream.Size();
    return r;
}

void CheckWriter(const std::uint8_t* iff, std::size_t size, std::uint32_t note1) {
    const std::size_t need = 46 + (note1 != 0 ? 48 : 0) + size + (size & 1);
    tavik::fuzz::Buffer<std::uint8_t> exact(need);
    std::size_t written = 0;
    if (WriteWavInMemory(iff, size, note1, exact, written) != TAVIK_OK || written != need) {
        Fail("a WAV did not fit the buffer of its size", 0);
    }
    tavik::platform::MemoryInStream back(exact.data(), exact.size());
    tavik::platform::RiffReader reader(back);
    std::uint8_t record[tavik::kWavFormatBufferBytes];
    std::uint32_t recordBytes = 0;
    std::uint32_t dataSize = 0;
    if (tavik::WavReadHeader(reader, record, recordBytes, dataSize) != TAVIK_OK || dataSize != size) {
        Fail("a written WAV does not read back", 0);
    }
    tavik::fuzz::Buffer<std::uint8_t> samples(size);
    if (reader.Read(samples.data(), size) != static_cast<std::int64_t>(size) ||
        (size > 0 && std::memcmp(samples.data(), iff, size) != 0)) {
        Fail("a written WAV does not hold its samples", 0);
    }
    tavik::fuzz::Buffer<std::uint8_t> small(need - 1);
    if (WriteWavInMemory(iff, size, note1, small, written) == TAVIK_OK) Fail("a WAV fitted a smaller buffer", 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char t[] = "/tmp/fuzz_wav_XXXXXX";
    if (mkdtemp(t) == nullptr) std::abort();
    dir = t;
    const std::string tmp = dir + "/tmp";
    if (mkdir(tmp.c_str(), 0700) != 0) std::abort();
    setenv("TMP", tmp.c_str(), 1);
    // The folder goes when the fuzzer exits.
    std::atexit([] {
        unlink((dir + "/in.wav").c_str());
        unlink((dir + "/out.iff").c_str());
        rmdir((dir + "/tmp").c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    const double target = -63.0 + (data[0] >> 2);
    const std::string wav = dir + "/in.wav";
    const std::string iff = dir + "/out.iff";
    std::FILE* f = std::fopen(wav.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    if (std::fclose(f) != 0) std::abort();
    unlink(iff.c_str());

    const TavikResult r = TavikWavToIff(wav.c_str(), iff.c_str(), mode, target);
    if (tavik::FindResult(r) == nullptr) Fail("unknown result code", r);
    if (!TmpIsEmpty(dir + "/tmp")) Fail("a temporary file was left behind", r);
    if (r == TAVIK_OK && access(iff.c_str(), F_OK) != 0) Fail("success without an output file", r);
    CheckReaders(wav, data + 1, size - 1);
    CheckWriter(data + 1, size - 1, data[0] & 1);
    return 0;
}
