// The rows between stored samples and the working range, compiled once plainly (working.cpp)
// and once per x86 level with that level's flags (x86/working_<name>.cpp), into the table named
// by TAV_WORKING_TABLE. Integer code the compiler vectorises, so every level gives the plain
// row's samples bit for bit.
#pragma once

#include "shift/working.h"

#ifndef TAV_WORKING_TABLE
#error "TAV_WORKING_TABLE names the table this level's file defines"
#endif

namespace tav {
namespace {

unsigned Load16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

void Store16(std::uint8_t* p, unsigned s) {
    p[0] = static_cast<std::uint8_t>(s & 0xff);
    p[1] = static_cast<std::uint8_t>(s >> 8);
}

void ToWorking8Row(const std::uint8_t* in, short* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // (s - 128) * 256, the 8-bit case of ToWorking, as a flip of the top bit.
        out[i] = static_cast<short>((in[i] ^ 0x80) << 8);
    }
}

void FromWorking8Row(const short* in, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // FromWorking8 in 16-bit lanes: with u = s + 32768, (u + 128) >> 8 is the high byte of u
        // plus its bit 7, held to 255.
        const auto u = static_cast<std::uint16_t>(static_cast<std::uint16_t>(in[i]) ^ 0x8000u);
        const auto c = static_cast<std::uint16_t>((u >> 8) + ((u >> 7) & 1));
        out[i] = static_cast<std::uint8_t>(c > 255 ? 255 : c);
    }
}

void ToWorking16Row(const std::uint8_t* in, short* out, std::size_t n, int bits) {
    const unsigned top = (1u << bits) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned s = Load16(in + 2 * i);
        out[i] = ToWorking(s > top ? top : s, bits);
    }
}

void FromWorking16Row(const short* in, std::uint8_t* out, std::size_t n, int bits) {
    for (std::size_t i = 0; i < n; ++i) {
        Store16(out + 2 * i, FromWorking(in[i], bits));
    }
}

}  // namespace

extern const WorkingRowKernels TAV_WORKING_TABLE;
constinit const WorkingRowKernels TAV_WORKING_TABLE = {ToWorking8Row, FromWorking8Row, ToWorking16Row, FromWorking16Row};

}  // namespace tav
