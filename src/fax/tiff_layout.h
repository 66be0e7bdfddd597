// The TIFF fax layout: little-endian files of one strip and one image file
// directory (IFD) per page, coded one-dimensionally (T.4, Compression 3).
// Readers: the header check, the entry lookup, the conversion reader of one
// IFD and the resolution check. Writer: the header and the 226-byte
// directory block that follows each page's strip.
#pragma once

#include <cstdint>
#include <span>

#include "platform/stream_io.h"
#include "taviktyp.h"

namespace tavik::fax {

inline constexpr std::uint32_t kTiffHeaderBytes = 8;
inline constexpr std::uint16_t kTiffLittleEndian = 0x4949;  // "II"
inline constexpr std::uint16_t kTiffVersion = 42;
inline constexpr std::uint32_t kIfdEntryBytes = 12;
inline constexpr std::uint32_t kIfdCountBytes = 2;  // the entry count before the entries
inline constexpr std::uint32_t kIfdLinkBytes = 4;   // the next-IFD offset after them
// An entry: u16 tag, u16 type, u32 count, then the four-byte value field.
inline constexpr std::uint32_t kIfdValueAt = 8;
inline constexpr std::uint32_t kRationalBytes = 8;  // numerator, denominator
inline constexpr std::uint32_t kWrittenIfdEntries = 17;
inline constexpr std::uint32_t kWrittenIfdBytes =
    kIfdCountBytes + kWrittenIfdEntries * kIfdEntryBytes + kIfdLinkBytes + 2 * kRationalBytes;  // 226
// IFDs that a reader follows at most.
inline constexpr std::uint32_t kMaxTiffPages = 65535;

enum TiffType : std::uint16_t { kTiffShort = 3, kTiffLong = 4, kTiffRational = 5 };

enum TiffTag : std::uint16_t {
    kTagNewSubfileType = 254,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagT4Options = 292,
    kTagResolutionUnit = 296,
    kTagPageNumber = 297,
};

struct TiffFileHeader {
    std::uint16_t byteOrder = 0;
    std::uint16_t version = 0;
    std::uint32_t firstIfdOffset = 0;
};

// The fields of the 8 header bytes, as they stand.
[[nodiscard]] TiffFileHeader ParseTiffHeader(std::span<const std::uint8_t, kTiffHeaderBytes> b) noexcept;

// Reads the 8 header bytes at offset 0 into `header` and checks them:
// TAVIK_E_READ, TAVIK_E_TIFF_BYTE_ORDER, TAVIK_E_TIFF_VERSION.
[[nodiscard]] TavikResult ReadTiffHeader(platform::InStream& in, TiffFileHeader& header) noexcept;

struct IfdEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // the whole four-byte value field
};

// Where a lookup stands within an IFD's entries. The entries end (and the
// next-IFD offset stands) at next + remaining entries, wherever it stands.
struct IfdCursor {
    std::uint64_t next = 0;       // file position of the next entry
    std::uint16_t remaining = 0;  // entries not yet read
};

// Reads the entry count of the IFD at `ifdOffset`, where the stream stands,
// and sets `cursor` before its first entry. TAVIK_E_READ.
[[nodiscard]] TavikResult ReadIfdCount(platform::InStream& in, std::uint64_t ifdOffset, IfdCursor& cursor) noexcept;

// Reads the next-IFD offset after the IFD's entries: TAVIK_E_STREAM when
// the stream cannot get there, TAVIK_E_READ when it cannot be read.
[[nodiscard]] TavikResult ReadNextIfdOffset(platform::InStream& in, const IfdCursor& cursor,
                                            std::uint32_t& next) noexcept;

// Reads entries forward until one with the wanted tag (0), one with a
// higher tag (TAVIK_E_TIFF_TAG_MISSING; that entry stays for the next
// lookup) or the end of the entries (TAVIK_E_TIFF_TAG_MISSING). With no
// entry left, or an entry that cannot be read: TAVIK_E_READ.
[[nodiscard]] TavikResult FindIfdEntry(platform::InStream& in, IfdEntry& entry, std::uint16_t tag,
                                       IfdCursor& cursor) noexcept;

// What the conversion keeps of one page's IFD.
struct PageStripPlan {
    std::uint32_t ifdOffset = 0;  // in: the IFD to read; out: the next IFD's offset
    std::uint8_t fillOrder = 0;
    std::uint16_t stripOffsetsType = 0;
    std::uint32_t stripOffsetsCount = 0;
    std::uint32_t stripOffsetsPos = 0;
    std::uint16_t stripByteCountsType = 0;
    std::uint32_t stripByteCountsCount = 0;
    std::uint32_t stripByteCountsPos = 0;
    std::uint32_t rows = 0;
    std::uint8_t fine = 0;
};

// Reads and checks the IFD at plan.ifdOffset for conversion.
[[nodiscard]] TavikResult ReadPageDirectory(platform::InStream& in, PageStripPlan& plan) noexcept;

// Whether the conversion accepts the value of one of the tags that it
// judges by value: NewSubfileType, BitsPerSample, Compression,
// PhotometricInterpretation, FillOrder, Orientation, SamplesPerPixel,
// T4Options, ResolutionUnit. Other tags: true.
[[nodiscard]] bool TiffValueAccepted(std::uint16_t tag, std::uint32_t value) noexcept;

// A page's resolutions as the file gives them.
struct PageResolution {
    std::uint32_t xNum = 204, xDen = 1;
    std::uint32_t yNum = 196, yDen = 1;
};

// Looks up XResolution and YResolution, both optional (204/1 and 196/1
// without them), and reads the rationals that they point to: TAVIK_E_STREAM
// when the stream cannot get there, TAVIK_E_READ when they cannot be read.
[[nodiscard]] TavikResult ReadResolutions(platform::InStream& in, IfdCursor& cursor, PageResolution& res) noexcept;

struct ResolutionClass {
    std::uint32_t xNum = 0;  // normalised numerators
    std::uint32_t yNum = 0;
    std::uint8_t fine = 0;  // 1: 196 lines per inch, 0: 98
};

// Judges a page's resolution: unit 2 by the inch rules, any other by the
// centimetre rules. TAVIK_E_X_RESOLUTION, TAVIK_E_Y_RESOLUTION, or
// TAVIK_E_EXCEPTION for a denominator of 0.
[[nodiscard]] TavikResult ClassifyResolution(std::uint32_t unit, std::uint32_t xNum, std::uint32_t xDen,
                                             std::uint32_t yNum, std::uint32_t yDen, ResolutionClass& out) noexcept;

// Follows the chain of IFDs from `first` (at most `limit` of them) and
// refuses, with TAVIK_E_STREAM, a chain that loops back on itself, runs
// past kMaxTiffPages, or counts far more entries than the file can hold
// without directories lying over one another. A chain that cannot be read to its end is left to the
// reader that walks it page by page.
[[nodiscard]] TavikResult CheckIfdChain(platform::InStream& in, std::uint32_t first, std::uint64_t limit) noexcept;

// ----- writing ---------------------------------------------------------------

// The header "II", 42 and a first-IFD offset of 0.
[[nodiscard]] TavikResult WriteTiffHeader(platform::OutStream& out) noexcept;

struct FaxPageIfd {
    std::uint32_t lines = 0;
    std::uint32_t stripStart = 0;
    std::uint32_t stripBytes = 0;
    std::uint8_t resolution = 0;  // 0: standard
    std::uint16_t pageIndex = 0;
};

// Writes a page's IFD block at the end of the output: links it from the
// 32-bit field at linkPos, writes its entries, next-IFD offset 0 and the
// two rationals, and leaves linkPos at its own next-IFD field and
// totalPos at the page total of its PageNumber. TAVIK_E_WRITE on failure,
// also when its offsets would not fit 32 bits.
[[nodiscard]] TavikResult WriteFaxIfd(platform::OutStream& out, const FaxPageIfd& page, std::uint32_t& linkPos,
                                      std::uint32_t& totalPos) noexcept;

}  // namespace tavik::fax
