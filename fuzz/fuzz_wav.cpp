// Fuzzes the WAV reader: the fuzzer's bytes become a file that TavikWavToIff
// converts. The first byte picks the normalisation mode (0, 1 or 2) and the
// target level (-63 to 0 dB, the range that normalisation accepts); the rest
// is the file. Most inputs are mutations of the seed
// WAVs, so the parser's paths past the header are reached too.
//
// Checked on every call: the result is a known code; no temporary file is
// left in TMP (a private folder) whatever the result; a successful
// conversion of a non-empty IFF comes with an output file.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/result_table.h"
#include "tavik.h"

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
    return 0;
}
