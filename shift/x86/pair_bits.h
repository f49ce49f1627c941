// Two 16-bit values in one 32-bit lane, the first in the low half: the weight pair that a
// multiply-add of 16-bit pairs takes.
#pragma once

#include <cstdint>

namespace {

// Internal linkage, as the traits have: each instruction set's file compiles its own copy
// with its own flags, and no copy may stand in for another at link time.
constexpr int PairBits(int first, int second) {
    return static_cast<int>(static_cast<std::uint16_t>(first) |
                            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
}

}  // namespace
