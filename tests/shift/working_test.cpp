// The stored-sample rows against the one-sample definitions, over every value there is.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shift/cpu_levels.h"
#include "shift/working.h"
#include "tests/shift/working_check.h"

namespace {

// Each row converts its whole table in one call, so an index in the output stands for one known
// input. The first mismatch ends the test.
TEST(WorkingRows, EightBitRowsMatchTheDefinitionForEveryValue) {
    std::vector<std::uint8_t> stored(256);
    for (int v = 0; v < 256; ++v) {
        stored[v] = static_cast<std::uint8_t>(v);
    }
    std::vector<short> working(256);
    tav::RowToWorking8(stored.data(), working.data(), stored.size());
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(working[v], tav::ToWorking(static_cast<unsigned>(v), 8)) << v;
    }
    std::vector<short> all(65536);
    // The counter is an int because a short cannot reach the 32768 that ends the loop. Adding
    // 32768 turns the sample into its index: -32768 goes to 0 and 32767 to 65535.
    for (int s = -32768; s < 32768; ++s) {
        all[s + 32768] = static_cast<short>(s);
    }
    std::vector<std::uint8_t> back(all.size());
    tav::RowFromWorking8(all.data(), back.data(), all.size());
    for (int s = -32768; s < 32768; ++s) {
        ASSERT_EQ(back[s + 32768], tav::FromWorking(static_cast<short>(s), 8)) << s;
        // The general definition at 8 bits and the 8-bit one must both agree with the row, and so
        // with each other.
        ASSERT_EQ(back[s + 32768], tav::FromWorking8(static_cast<short>(s))) << s;
    }
}

TEST(WorkingRows, DeepRowsMatchTheDefinitionForEveryValue) {
    for (int bits : {9, 10, 12, 14, 16}) {
        SCOPED_TRACE(bits);
        // Every container value, stray bits above the depth included: those are held to the top.
        std::vector<std::uint8_t> stored(2 * 65536);
        // Containers are two bytes with the low one first, so 0x1234 is stored as 0x34, 0x12.
        for (unsigned v = 0; v < 65536; ++v) {
            stored[2 * v] = static_cast<std::uint8_t>(v & 0xff);
            stored[2 * v + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        std::vector<short> working(65536);
        tav::RowToWorking16(stored.data(), working.data(), working.size(), bits);
        // The highest code of the depth, 511 at 9 bits. At 16 bits it is 65535, so no container is
        // held down.
        const unsigned top = (1u << bits) - 1;
        for (unsigned v = 0; v < 65536; ++v) {
            ASSERT_EQ(working[v], tav::ToWorking(v > top ? top : v, bits)) << v;
        }
        std::vector<short> all(65536);
        for (int s = -32768; s < 32768; ++s) {
            all[s + 32768] = static_cast<short>(s);
        }
        std::vector<std::uint8_t> back(2 * all.size());
        tav::RowFromWorking16(all.data(), back.data(), all.size(), bits);
        for (int s = -32768; s < 32768; ++s) {
            const std::size_t i = static_cast<std::size_t>(s + 32768);
            // The two bytes are joined as ints, so a high byte of 0x80 or more stays positive and
            // the code lies in 0 to 65535.
            ASSERT_EQ(back[2 * i] | (back[2 * i + 1] << 8), static_cast<int>(tav::FromWorking(static_cast<short>(s), bits)))
                << s;
        }
    }
}

// Every level's rows against the definitions, bodies and tails alike.
TEST(WorkingRows, EveryLevelMatchesTheDefinitionAtEveryLengthAndStart) {
    for (int level = 0; level < static_cast<int>(CpuLevels().size()); ++level) {
        const tav::WorkingRowKernels* rows = tav::WorkingRowsForLevel(level);
        // A level without rows gives null and is passed over, since CompareWorkingRows takes a
        // reference and needs a real set.
        if (rows != nullptr) {
            // EXPECT rather than ASSERT, so a level that fails does not keep the later ones from
            // being checked.
            EXPECT_EQ(tav::check::CompareWorkingRows(*rows), "") << CpuLevels()[level].name;
        }
    }
}

}  // namespace
