// Little-endian fields of the file formats (RIFF, TIFF, BMP, fax and voice
// blocks): a reader over a span and a writer over a span or a growing
// buffer. Fields are assembled from bytes with shifts, never by copying
// structs. Both fail sticky: a read or write past the end sets the failed
// flag, yields zero and moves nothing, so a parser reads a whole header and
// checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "heap.h"

namespace tavik {

[[nodiscard]] constexpr std::uint16_t LoadU16le(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] constexpr std::uint32_t LoadU32le(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
constexpr void StoreU16le(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void StoreU32le(std::uint8_t* p, std::uint32_t v) noexcept {
    StoreU16le(p, v);
    StoreU16le(p + 2, v >> 16);
}

// The 32-bit value of a four-character code as it lies in a file.
[[nodiscard]] constexpr std::uint32_t Tag4(const char (&s)[5]) noexcept {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

class ByteReader {
public:
    constexpr explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    [[nodiscard]] constexpr std::uint8_t u8() noexcept {
        const std::uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    [[nodiscard]] constexpr std::uint16_t u16le() noexcept {
        const std::uint8_t* p = Take(2);
        return p ? LoadU16le(p) : 0;
    }
    [[nodiscard]] constexpr std::uint32_t u32le() noexcept {
        const std::uint8_t* p = Take(4);
        return p ? LoadU32le(p) : 0;
    }
    [[nodiscard]] constexpr std::uint32_t tag4() noexcept { return u32le(); }
    // The next n bytes, or an empty span (and failed) when fewer are left.
    [[nodiscard]] constexpr std::span<const std::uint8_t> bytes(std::size_t n) noexcept {
        const std::uint8_t* p = Take(n);
        return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
    }
    constexpr void skip(std::size_t n) noexcept { (void)Take(n); }
    // Moves to an absolute offset; one past the end fails.
    constexpr void seek(std::size_t at) noexcept {
        if (at > bytes_.size()) {
            failed_ = true;
            return;
        }
        pos_ = at;
    }

    [[nodiscard]] constexpr std::size_t tell() const noexcept { return pos_; }
    [[nodiscard]] constexpr std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
    [[nodiscard]] constexpr std::size_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] constexpr bool failed() const noexcept { return failed_; }
    [[nodiscard]] constexpr bool ok() const noexcept { return !failed_; }

private:
    constexpr const std::uint8_t* Take(std::size_t n) noexcept {
        if (n > remaining()) {
            failed_ = true;
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// A byte buffer on the library's heap that grows as bytes are added, by
// Extend or through a ByteWriter over it; it never shrinks, so Clear keeps
// its memory for the next use.
class GrowingBytes {
public:
    [[nodiscard]] std::uint8_t* data() const noexcept { return buffer_.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {buffer_.data(), size_}; }
    void Clear() noexcept { size_ = 0; }
    // Room for n more bytes at the end, counted in size(); nullptr when no
    // memory can be had (never for n = 0 once there is memory).
    [[nodiscard]] std::uint8_t* Extend(std::size_t n) noexcept {
        if (n > SIZE_MAX - size_ || !Reserve(size_ + n)) return nullptr;
        std::uint8_t* p = buffer_.data() + size_;
        size_ += n;
        return p;
    }

private:
    friend class ByteWriter;
    // Room for `end` bytes (and some memory even for none); false when no
    // memory is left. The buffer at least doubles, from 16 KiB.
    bool Reserve(std::size_t end) noexcept {
        if (end <= buffer_.size() && buffer_.ok()) return true;
        std::size_t capacity = buffer_.size() < kFirstCapacity / 2 ? kFirstCapacity : 2 * buffer_.size();
        if (capacity < end) capacity = end;
        HeapArray<std::uint8_t> grown = HeapArray<std::uint8_t>::Allocate(capacity);
        if (!grown.ok()) return false;
        if (size_ > 0) std::memcpy(grown.data(), buffer_.data(), size_);
        buffer_ = static_cast<HeapArray<std::uint8_t>&&>(grown);
        return true;
    }

    static constexpr std::size_t kFirstCapacity = 16384;
    HeapArray<std::uint8_t> buffer_;
    std::size_t size_ = 0;  // bytes written up to the furthest position
};

// Writes fields at a position that only moves forward (or back with seek),
// into a span of fixed capacity or, when constructed over a GrowingBytes,
// into a heap buffer that grows as needed. patch16/patch32 fill in a field
// written earlier (a chunk size, an offset, a block length).
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> out) noexcept : data_(out.data()), capacity_(out.size()) {}
    explicit ByteWriter(GrowingBytes& out) noexcept : growing_(&out), data_(out.data()), capacity_(SIZE_MAX) {}

    void u8(std::uint32_t v) noexcept {
        if (std::uint8_t* p = Room(1)) p[0] = static_cast<std::uint8_t>(v);
    }
    void u16le(std::uint32_t v) noexcept {
        if (std::uint8_t* p = Room(2)) StoreU16le(p, v);
    }
    void u32le(std::uint32_t v) noexcept {
        if (std::uint8_t* p = Room(4)) StoreU32le(p, v);
    }
    void tag4(std::uint32_t tag) noexcept { u32le(tag); }
    void bytes(std::span<const std::uint8_t> b) noexcept {
        if (b.empty()) return;
        if (std::uint8_t* p = Room(b.size())) std::memcpy(p, b.data(), b.size());
    }
    void zeros(std::size_t n) noexcept {
        if (n == 0) return;
        if (std::uint8_t* p = Room(n)) std::memset(p, 0, n);
    }
    // Fills in a field inside what has been written; outside it fails.
    void patch16(std::size_t at, std::uint32_t v) noexcept {
        if (std::uint8_t* p = Written(at, 2)) StoreU16le(p, v);
    }
    void patch32(std::size_t at, std::uint32_t v) noexcept {
        if (std::uint8_t* p = Written(at, 4)) StoreU32le(p, v);
    }
    // Moves within what has been written (or to its end).
    void seek(std::size_t at) noexcept {
        if (at > end_) {
            failed_ = true;
            return;
        }
        pos_ = at;
    }

    [[nodiscard]] std::size_t tell() const noexcept { return pos_; }
    // Bytes written up to the furthest position reached.
    [[nodiscard]] std::size_t size() const noexcept { return end_; }
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    [[nodiscard]] bool ok() const noexcept { return !failed_; }

private:
    std::uint8_t* Room(std::size_t n) noexcept {
        if (failed_ || n > capacity_ - pos_) {
            failed_ = true;
            return nullptr;
        }
        if (growing_ != nullptr) {
            if (!growing_->Reserve(pos_ + n)) {
                failed_ = true;
                return nullptr;
            }
            data_ = growing_->data();
        }
        std::uint8_t* p = data_ + pos_;
        pos_ += n;
        if (pos_ > end_) end_ = pos_;
        if (growing_ != nullptr) growing_->size_ = end_;
        return p;
    }
    std::uint8_t* Written(std::size_t at, std::size_t n) noexcept {
        if (failed_ || at > end_ || n > end_ - at) {
            failed_ = true;
            return nullptr;
        }
        return data_ + at;
    }

    GrowingBytes* growing_ = nullptr;
    std::uint8_t* data_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace tavik
