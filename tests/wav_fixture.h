// Helpers of the WAV tests: hand-built RIFF files, byte and sample files, and
// a scratch folder per test.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::wavtest {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

inline void PutTag(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// A chunk with its pad byte; `size` overrides the size field (the body stays as given).
inline Bytes Chunk(const char* id, const Bytes& body, std::int64_t size = -1) {
    Bytes b;
    PutTag(b, id);
    Put32(b, static_cast<std::uint32_t>(size < 0 ? static_cast<std::int64_t>(body.size()) : size));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
    return b;
}

// A RIFF WAVE file of the given chunks; `size` overrides the RIFF size field.
inline Bytes Riff(std::initializer_list<Bytes> chunks, std::int64_t size = -1) {
    Bytes body;
    PutTag(body, "WAVE");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body, size);
}

// A format record of `bytes` bytes (16, 18 or more; 40 is the extensible layout
// with `subFormat` in the GUID's first two bytes).
inline Bytes Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 std::size_t bytes = 16, std::uint16_t subFormat = 1) {
    Bytes b;
    const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    if (bytes >= 18) Put16(b, static_cast<std::uint16_t>(bytes - 18));
    if (bytes >= 40) {
        Put16(b, bits);                   // valid bits
        Put32(b, channels == 2 ? 3 : 4);  // channel mask
        Put16(b, subFormat);
        static const std::uint8_t kGuidRest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), kGuidRest, kGuidRest + 14);
    }
    b.resize(bytes, 0);
    return b;
}

inline Bytes Samples16(const std::vector<std::int16_t>& s) {
    Bytes b;
    for (std::int16_t v : s) Put16(b, static_cast<std::uint16_t>(v));
    return b;
}

inline std::vector<std::int16_t> ToSamples(const Bytes& b) {
    std::vector<std::int16_t> s(b.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

inline Bytes ReadBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tavik_wav_XXXXXX").string();
        if (mkdtemp(t.data()) != nullptr) path_ = t;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> List() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// Points TMP at `dir` while it lives, and puts it back after.
class TmpOverride {
public:
    explicit TmpOverride(const std::filesystem::path& dir) {
        if (const char* old = getenv("TMP")) saved_ = old, had_ = true;
        setenv("TMP", dir.c_str(), 1);
    }
    ~TmpOverride() {
        if (had_) {
            setenv("TMP", saved_.c_str(), 1);
        } else {
            unsetenv("TMP");
        }
    }
    TmpOverride(const TmpOverride&) = delete;
    TmpOverride& operator=(const TmpOverride&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace tavik::wavtest
