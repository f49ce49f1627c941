// PNG chunk checksums put right before a reader sees the bytes: otherwise nearly every mutation
// would stop at the first checksum and the fuzzer would never get past the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

namespace tav::fuzz {

inline std::uint32_t Load32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

inline void FixChecksums(std::string& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = Load32(png, at);
        if (length > png.size() - at - 12) {
            return;
        }
        const auto* type = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, type, 4 + length));
        const std::size_t where = at + 8 + length;
        for (int i = 0; i < 4; ++i) {
            png[where + i] = static_cast<char>(crc >> (24 - 8 * i));
        }
        at = where + 4;
    }
}

}  // namespace tav::fuzz
