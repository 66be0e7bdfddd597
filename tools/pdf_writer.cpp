#include "pdf_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "tavikfaxtbl.h"

namespace tavik::tool {
namespace {

// The catalogue and the pages tree; the pages' objects follow them.
constexpr std::size_t kCatalog = 1;
constexpr std::size_t kPages = 2;
constexpr std::size_t kFirstPageObject = 3;

std::string Ref(std::size_t object) { return std::to_string(object) + " 0 R"; }

// Reverses the order of the bits in every byte of `in` into `out`, eight
// bytes at a time: swaps of neighbouring bits, pairs, then nibbles.
void ReverseBitsOfBytes(std::span<const std::uint8_t> in, std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= in.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, in.data() + i, 8);
        x = (x >> 1 & 0x5555555555555555) | (x & 0x5555555555555555) << 1;
        x = (x >> 2 & 0x3333333333333333) | (x & 0x3333333333333333) << 2;
        x = (x >> 4 & 0x0F0F0F0F0F0F0F0F) | (x & 0x0F0F0F0F0F0F0F0F) << 4;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < in.size(); ++i) out[i] = fax::kReverseBits[in[i]];
}

}  // namespace

std::string Points(std::uint64_t pixels, Rational dotsPerInch) {
    if (dotsPerInch.num == 0) return "0";
    // pixels * 72 / dpi in ten-thousandths of a point, exactly.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(pixels) * 72 * 10000 * dotsPerInch.den / dotsPerInch.num;
    const auto whole = static_cast<std::uint64_t>(scaled / 10000);
    auto fraction = static_cast<unsigned>(scaled % 10000);
    std::string text = std::to_string(whole);
    if (fraction == 0) return text;
    int digits = 4;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%0*u", digits, fraction);
    return text + buffer;
}

PdfWriter::PdfWriter(OutputFile& out) : out_(out), offsets_(kFirstPageObject, 0) {
    // A comment of bytes above 127 on the second line marks the file as binary.
    Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

void PdfWriter::Begin(std::size_t object) {
    if (offsets_.size() <= object) offsets_.resize(object + 1, 0);
    offsets_[object] = written_;
    Text(std::to_string(object) + " 0 obj\n");
}

void PdfWriter::Put(std::span<const std::uint8_t> bytes) {
    if (status_.ok()) status_ = out_.Write(bytes);
    written_ += bytes.size();
}

void PdfWriter::Text(std::string_view text) {
    Put(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void PdfWriter::AddPage(const FaxImage& image) {
    const std::size_t page = offsets_.size();
    const std::size_t contents = page + 1;
    const std::size_t picture = page + 2;
    pages_.push_back(page);
    const std::string width = Points(image.columns, image.xDpi);
    const std::string height = Points(image.rows, image.yDpi);

    Begin(page);
    Text("<< /Type /Page /Parent " + Ref(kPages) + " /MediaBox [0 0 " + width + " " + height +
         "] /Resources << /XObject << /Im0 " + Ref(picture) + " >> >> /Contents " + Ref(contents) + " >>\nendobj\n");

    // The image's unit square drawn over the whole page, in black.
    const std::string draw = "q 0 g " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
    Begin(contents);
    Text("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream\nendobj\n");

    // An image mask: its 0 samples paint the page black, its 1 samples
    // leave the page as it is (white). Renderers scale a mask by repeating
    // its pixels, where an image may be smoothed (poppler smooths an image
    // drawn at up to 4 times its size), so a standard page drawn at 196
    // lines per inch shows each line twice, exactly.
    // Its data: K 0, one-dimensional coding; every line has its EOL
    // (EndOfLine), not byte-aligned after it (EncodedByteAlign false; fill
    // before an EOL is part of the coding); no RTC at the end (EndOfBlock
    // false: Rows ends it); black decoded as 0 (BlackIs1 false).
    const std::string rows = std::to_string(image.rows);
    const std::string columns = std::to_string(image.columns);
    Begin(picture);
    Text("<< /Type /XObject /Subtype /Image /Width " + columns + " /Height " + rows +
         " /ImageMask true /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns " + columns +
         " /Rows " + rows + " /EndOfLine true /EncodedByteAlign false /EndOfBlock false /BlackIs1 false >> /Length " +
         std::to_string(image.coded.size()) + " >>\nstream\n");
    if (!image.lsbFirst) {
        Put(image.coded);
    } else {
        std::array<std::uint8_t, 65536> chunk;
        for (std::size_t at = 0; at < image.coded.size(); at += chunk.size()) {
            const std::span<const std::uint8_t> part =
                image.coded.subspan(at, std::min(chunk.size(), image.coded.size() - at));
            ReverseBitsOfBytes(part, chunk.data());
            Put(std::span(chunk).first(part.size()));
        }
    }
    Text("\nendstream\nendobj\n");
}

Status PdfWriter::Finish() {
    std::string kids;
    for (const std::size_t p : pages_) kids.append(kids.empty() ? "" : " ").append(Ref(p));
    Begin(kPages);
    Text("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n");
    Begin(kCatalog);
    Text("<< /Type /Catalog /Pages " + Ref(kPages) + " >>\nendobj\n");

    // Entries of exactly 20 bytes, the end of line included.
    const std::size_t xref = written_;
    Text("xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f\r\n");
    char entry[24];
    for (std::size_t n = 1; n < offsets_.size(); ++n) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offsets_[n]);
        Text(entry);
    }
    Text("trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root " + Ref(kCatalog) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n");
    return status_;
}

}  // namespace tavik::tool
