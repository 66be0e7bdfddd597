// A whole file mapped read-only into memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "taviktyp.h"

namespace tavik::platform {

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // TAVIK_E_OPEN_READ when the file cannot be opened for reading,
    // TAVIK_E_READ when it cannot be mapped (an empty file or a directory).
    [[nodiscard]] TavikResult Open(const char* path) noexcept;

    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tavik::platform
