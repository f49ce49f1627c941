/*
 * Runs one set of row conversions over every possible input and holds each output to ToWorking or
 * FromWorking for that sample. The input tables are built once, each row converts its table
 * piecewise through InRuns, and a scan in rising index order then compares the results. The 8-bit
 * rows come first, then the 16-bit container rows at each depth, writing into the same two output
 * buffers. The first difference ends the check and comes back as text.
 */
#include "tests/shift/working_check.h"

#include <cstdint>
#include <vector>

namespace tav::check {
namespace {

// Runs 1 to 97 long one after another, so that starts drift through every alignment.
template <typename Row>
void InRuns(std::size_t total, Row&& row) {
    // The lengths 1 to 97 add up to 4753, one more than a multiple of 16, so each cycle starts one
    // element further on. The last run is cut to what is left: a total of 256 takes runs of 1 to
    // 22, which end at 253, then one of 3.
    for (std::size_t at = 0, n = 1; at < total; at += n, n = n % 97 + 1) {
        row(at, n < total - at ? n : total - at);
    }
}

std::string Fault(const char* row, int bits, unsigned value, int got, int want) {
    return std::string(row) + " at " + std::to_string(bits) + " bits, value " + std::to_string(value) + ": " +
           std::to_string(got) + ", not " + std::to_string(want);
}

}  // namespace

std::string CompareWorkingRows(const WorkingRowKernels& rows) {
    std::vector<std::uint8_t> eight(256);
    for (unsigned v = 0; v < 256; ++v) {
        eight[v] = static_cast<std::uint8_t>(v);
    }
    // Every 16-bit container, stray bits above the depth included, and every working value.
    std::vector<std::uint8_t> stored(2 * 65536);
    std::vector<short> all(65536);
    for (unsigned v = 0; v < 65536; ++v) {
        stored[2 * v] = static_cast<std::uint8_t>(v & 0xff);
        stored[2 * v + 1] = static_cast<std::uint8_t>(v >> 8);
        all[v] = static_cast<short>(static_cast<int>(v) - 32768);
    }
    std::vector<short> working(65536, 0x5555);
    std::vector<std::uint8_t> bytes(2 * 65536, 0xAA);

    InRuns(256, [&](std::size_t at, std::size_t n) { rows.to_working8(eight.data() + at, working.data() + at, n); });
    InRuns(65536, [&](std::size_t at, std::size_t n) { rows.from_working8(all.data() + at, bytes.data() + at, n); });
    for (unsigned v = 0; v < 256; ++v) {
        if (working[v] != ToWorking(v, 8)) {
            return Fault("to_working8", 8, v, working[v], ToWorking(v, 8));
        }
    }
    for (unsigned v = 0; v < 65536; ++v) {
        if (bytes[v] != FromWorking(all[v], 8)) {
            // The value reported is the index into all, so the sample itself is 32768 less: value
            // 0 is sample -32768.
            return Fault("from_working8", 8, v, bytes[v], static_cast<int>(FromWorking(all[v], 8)));
        }
    }
    for (int bits : {9, 10, 12, 16}) {
        const unsigned top = (1u << bits) - 1;
        InRuns(65536, [&](std::size_t at, std::size_t n) { rows.to_working16(stored.data() + 2 * at, working.data() + at, n, bits); });
        InRuns(65536, [&](std::size_t at, std::size_t n) { rows.from_working16(all.data() + at, bytes.data() + 2 * at, n, bits); });
        for (unsigned v = 0; v < 65536; ++v) {
            // Codes above the depth must convert as the top code: at 10 bits, 1024 and 65535 both
            // expect what 1023 gives.
            const short want = ToWorking(v > top ? top : v, bits);
            if (working[v] != want) {
                return Fault("to_working16", bits, v, working[v], want);
            }
            const int got = bytes[2 * v] | (bytes[2 * v + 1] << 8);
            if (got != static_cast<int>(FromWorking(all[v], bits))) {
                return Fault("from_working16", bits, v, got, static_cast<int>(FromWorking(all[v], bits)));
            }
        }
    }
    return "";
}

}  // namespace tav::check
