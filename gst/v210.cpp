#include "gst/v210.h"

namespace tav::gst {

namespace {

/// Where sample i of a kind lies: the byte offset of its word and its shift in the word.
struct Place {
    std::size_t word;
    int shift;
};

Place PlaceOf(V210Sample kind, std::size_t i) {
    // Luma: six a group; chroma: three of each a group.
    static constexpr Place kY[6] = {{0, 10}, {4, 0}, {4, 20}, {8, 10}, {12, 0}, {12, 20}};
    static constexpr Place kCb[3] = {{0, 0}, {4, 10}, {8, 20}};
    static constexpr Place kCr[3] = {{0, 20}, {8, 0}, {12, 10}};
    const std::size_t per = kind == V210Sample::Y ? 6 : 3;
    const Place* table = kind == V210Sample::Y ? kY : kind == V210Sample::Cb ? kCb : kCr;
    const Place p = table[i % per];
    return {(i / per) * kV210Group + p.word, p.shift};
}

std::uint32_t LoadWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreWord(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

void V210Unpack(const std::uint8_t* row, V210Sample kind, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Place p = PlaceOf(kind, i);
        const unsigned v = (LoadWord(row + p.word) >> p.shift) & 0x3ffu;
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void V210Pack(const std::uint8_t* in, V210Sample kind, std::uint8_t* row, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Place p = PlaceOf(kind, i);
        const std::uint32_t v = (in[2 * i] | static_cast<std::uint32_t>(in[2 * i + 1]) << 8) & 0x3ffu;
        const std::uint32_t word = LoadWord(row + p.word);
        StoreWord(row + p.word, (word & ~(0x3ffu << p.shift)) | v << p.shift);
    }
}

}  // namespace tav::gst
