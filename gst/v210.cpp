/*
 * Moves one kind of sample at a time between v210 rows and 16-bit containers. Both directions take
 * whole chroma groups through fixed shifts, then fall back on PlaceOf's tables for luma and for a
 * chroma group cut short by the width. Packing reads each word, replaces one 10-bit field and
 * stores it back, so the row must already hold the samples and bits that are to survive.
 */
#include "gst/v210.h"

#include <cstring>

namespace tav::gst {

namespace {

/// Where sample i of a kind lies: the byte offset of its word and its shift in the word.
struct Place {
    std::size_t word;
    int shift;
};

// Splits i into a whole group and a table entry within it. Cb sample 7 is entry 1 of group 2: byte
// 2 * 16 + 4 = 36, shift 10.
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

// The words and containers are little-endian, as this host is: they are moved whole.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "v210 rows are read as native words");

// Copied through memcpy, so a row needs no 32-bit alignment.
std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreWord(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

void Put16(std::uint8_t* p, unsigned v) {
    const std::uint16_t s = static_cast<std::uint16_t>(v);
    std::memcpy(p, &s, sizeof s);
}

// The mask keeps a container's upper six bits from spilling into neighbouring samples when packed;
// it wraps rather than clamps, so 1024 becomes 0.
unsigned Get16(const std::uint8_t* p) {
    std::uint16_t s;
    std::memcpy(&s, p, sizeof s);
    return s & 0x3ffu;
}

}  // namespace

void V210Unpack(const std::uint8_t* row, V210Sample kind, std::uint8_t* out, std::size_t n) {
    // Whole groups of chroma a word at a time; luma, and a group the width ends inside, by
    // the table.
    std::size_t i = 0;
    if (kind != V210Sample::Y) {
        const bool cb = kind == V210Sample::Cb;
        for (; i + 3 <= n; i += 3, row += kV210Group, out += 6) {
            const std::uint32_t w0 = LoadWord(row), w1 = LoadWord(row + 4), w2 = LoadWord(row + 8),
                                w3 = LoadWord(row + 12);
            Put16(out, (cb ? w0 : w0 >> 20) & 0x3ffu);
            Put16(out + 2, (cb ? w1 >> 10 : w2) & 0x3ffu);
            Put16(out + 4, (cb ? w2 >> 20 : w3 >> 10) & 0x3ffu);
        }
        // The pointers have already moved past the whole groups, so the count starts again from 0:
        // with n = 8, two groups are done and samples 0 and 1 of the third remain.
        n -= i;
        i = 0;
    }
    for (; i < n; ++i) {
        const Place p = PlaceOf(kind, i);
        const unsigned v = (LoadWord(row + p.word) >> p.shift) & 0x3ffu;
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void V210Pack(const std::uint8_t* in, V210Sample kind, std::uint8_t* row, std::size_t n) {
    std::size_t i = 0;
    if (kind != V210Sample::Y) {
        constexpr std::uint32_t kLow = 0x3ffu, kMid = 0x3ffu << 10, kHigh = 0x3ffu << 20;
        const bool cb = kind == V210Sample::Cb;
        for (; i + 3 <= n; i += 3, row += kV210Group, in += 6) {
            const std::uint32_t a = Get16(in), b = Get16(in + 2), c = Get16(in + 4);
            if (cb) {
                // Each store clears just this component's field first, since OR alone would mix
                // the old sample into the new one.
                StoreWord(row, (LoadWord(row) & ~kLow) | a);
                StoreWord(row + 4, (LoadWord(row + 4) & ~kMid) | b << 10);
                StoreWord(row + 8, (LoadWord(row + 8) & ~kHigh) | c << 20);
            } else {
                StoreWord(row, (LoadWord(row) & ~kHigh) | a << 20);
                StoreWord(row + 8, (LoadWord(row + 8) & ~kLow) | b);
                StoreWord(row + 12, (LoadWord(row + 12) & ~kMid) | c << 10);
            }
        }
        n -= i;
        i = 0;
    }
    for (; i < n; ++i) {
        const Place p = PlaceOf(kind, i);
        const std::uint32_t v = (in[2 * i] | static_cast<std::uint32_t>(in[2 * i + 1]) << 8) & 0x3ffu;
        // Reloaded for every sample, because two luma samples can share a word and the second must
        // keep what the first wrote.
        const std::uint32_t word = LoadWord(row + p.word);
        StoreWord(row + p.word, (word & ~(0x3ffu << p.shift)) | v << p.shift);
    }
}

}  // namespace tav::gst
