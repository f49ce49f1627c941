#include "shift/working.h"

namespace tav {

// The compiler vectorises these loops well with AVX2 and poorly without; where the system can
// choose among clones at load time, an AVX2 clone runs on the CPUs that have it.
#if defined(__x86_64__) && defined(__linux__)
#define TAV_ROW_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TAV_ROW_CLONES
#endif

namespace {

unsigned Load16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

void Store16(std::uint8_t* p, unsigned s) {
    p[0] = static_cast<std::uint8_t>(s & 0xff);
    p[1] = static_cast<std::uint8_t>(s >> 8);
}

}  // namespace

TAV_ROW_CLONES void RowToWorking8(const std::uint8_t* in, short* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // (s - 128) * 256, the 8-bit case of ToWorking, as a flip of the top bit.
        out[i] = static_cast<short>((in[i] ^ 0x80) << 8);
    }
}

TAV_ROW_CLONES void RowFromWorking8(const short* in, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // FromWorking8 in 16-bit lanes: with u = s + 32768, (u + 128) >> 8 is the high byte of u
        // plus its bit 7, held to 255.
        const auto u = static_cast<std::uint16_t>(static_cast<std::uint16_t>(in[i]) ^ 0x8000u);
        const auto c = static_cast<std::uint16_t>((u >> 8) + ((u >> 7) & 1));
        out[i] = static_cast<std::uint8_t>(c > 255 ? 255 : c);
    }
}

TAV_ROW_CLONES void RowToWorking16(const std::uint8_t* in, short* out, std::size_t n, int bits) {
    const unsigned top = (1u << bits) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned s = Load16(in + 2 * i);
        out[i] = ToWorking(s > top ? top : s, bits);
    }
}

TAV_ROW_CLONES void RowFromWorking16(const short* in, std::uint8_t* out, std::size_t n, int bits) {
    for (std::size_t i = 0; i < n; ++i) {
        Store16(out + 2 * i, FromWorking(in[i], bits));
    }
}

}  // namespace tav
