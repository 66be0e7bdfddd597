// GSM 06.10 full-rate frames in their two packings, moved through one record
// of the frame's 76 parameters; no speech coding, the parameters pass bit
// for bit.
//
//   raw frame  33 bytes, most significant bit first: the signature 1101,
//              then the 76 parameters in the order below, each most
//              significant bit first (264 bits).
//   MS pair    65 bytes, least significant bit first: two frames of 260
//              bits each, no signature, each parameter least significant
//              bit first; the first frame ends in the low nibble of byte 32
//              and the second begins in its high nibble (the packing of
//              WAV files of format tag 0x31, also called WAV49).
//
// Parameter order: LARc(1)..LARc(8) of 6, 6, 5, 5, 4, 4, 3, 3 bits, then
// for each of the four subframes Nc (7), bc (2), Mc (2), xmaxc (6) and
// xMc(0)..xMc(12) (3 each): 36 + 4 * 56 = 260 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik::gsm {

inline constexpr std::size_t kRawFrameBytes = 33;
inline constexpr std::size_t kMsPairBytes = 65;
inline constexpr int kParameterCount = 76;
inline constexpr std::uint32_t kRawSignature = 0xD;

// The width of each parameter, in packing order.
inline constexpr auto kParameterBits = [] {
    std::array<std::uint8_t, kParameterCount> bits{};
    constexpr std::uint8_t kLar[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    int i = 0;
    for (const std::uint8_t b : kLar) bits[i++] = b;
    for (int subframe = 0; subframe < 4; ++subframe) {
        bits[i++] = 7;                               // Nc
        bits[i++] = 2;                               // bc
        bits[i++] = 2;                               // Mc
        bits[i++] = 6;                               // xmaxc
        for (int k = 0; k < 13; ++k) bits[i++] = 3;  // xMc
    }
    return bits;
}();

// The parameters of one frame, each an unsigned value within its width.
struct GsmParameters {
    std::array<std::uint32_t, kParameterCount> value{};
};

// Fills `p` from a raw frame; the signature nibble is not looked at.
void UnpackRawGsmFrame(const std::uint8_t* raw, GsmParameters& p) noexcept;
// Writes `p` as a raw frame with the signature 0xD (bits of a value above
// its width are dropped).
void PackRawGsmFrame(const GsmParameters& p, std::uint8_t* raw) noexcept;
// Two raw frames (66 bytes) to one MS pair (65 bytes); `work` holds each
// frame's parameters in turn.
void RawGsmPairToMs(const std::uint8_t* raw, std::uint8_t* ms, GsmParameters& work) noexcept;
// One MS pair (65 bytes) to two raw frames (66 bytes).
void MsGsmToRawGsmPair(const std::uint8_t* ms, std::uint8_t* raw, GsmParameters& work) noexcept;

}  // namespace tavik::gsm
