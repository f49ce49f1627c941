// The interleaving rows: the plain row against the one-sample definitions, every level against
// the plain row.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shift/cpu_levels.h"
#include "shift/working.h"
#include "shift/yc_rows.h"
#include "tests/shift/yc_rows_check.h"

namespace {

// Anchors the plain rows at level 0 to ToWorking and FromWorking one value at a time, then uses
// those rows as the reference for each higher level that the table supplies. A fault in the plain
// rows therefore also undermines the comparison of levels. The last test turns CompareYcRows on
// three sets of rows with a planted fault, since an empty report means something only if the
// checker can fail. The fixed seed hands the checker the same seeds on every run.
constexpr unsigned kSeed = 20270102;

// Every stored value through each plane's place in the pixel, and every working value back.
TEST(YcRows, PlainRowsMatchTheDefinitionsForEveryValue) {
    const tav::YcRowKernels& plain = *tav::YcRowsForLevel(0);
    for (const int bits : {8, 9, 10, 12, 14, 16}) {
        SCOPED_TRACE(bits);
        const std::size_t bytes_per = bits == 8 ? 1 : 2;
        // Depths of 9 to 14 bits also run through all 65536 container values, so inputs above the
        // depth's top are covered too.
        const int n = bits == 8 ? 256 : 65536;
        const unsigned top = (1u << bits) - 1;
        // Every container value, stray bits above the depth included, in y; u and v reversed.
        std::vector<std::uint8_t> planes[3];
        for (int c = 0; c < 3; ++c) {
            planes[c].resize(bytes_per * n);
            for (int i = 0; i < n; ++i) {
                // Running u and v backwards gives y a different value from theirs at every pixel,
                // so a row that mixes luma with chroma fails.
                const unsigned v = static_cast<unsigned>(c == 0 ? i : n - 1 - i);
                planes[c][bytes_per * i] = static_cast<std::uint8_t>(v & 0xFF);
                if (bytes_per == 2) {
                    planes[c][2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
        }
        std::vector<PIXEL_YC> pixels(n);
        if (bits == 8) {
            plain.planes_to_yc8(planes[0].data(), planes[1].data(), planes[2].data(), pixels.data(), n);
        } else {
            plain.planes_to_yc16(planes[0].data(), planes[1].data(), planes[2].data(), pixels.data(), n, bits);
        }
        // Inputs above the depth count as its top value: at 10 bits, 1024 and 65535 both expect
        // ToWorking(1023).
        auto want = [&](unsigned v) { return tav::ToWorking(v > top ? top : v, bits); };
        for (int i = 0; i < n; ++i) {
            const unsigned v = static_cast<unsigned>(i), r = static_cast<unsigned>(n - 1 - i);
            ASSERT_EQ(pixels[i].y, want(v)) << i;
            ASSERT_EQ(pixels[i].cb, want(r)) << i;
            ASSERT_EQ(pixels[i].cr, want(r)) << i;
        }

        std::vector<PIXEL_YC> all(65536);
        for (int s = -32768; s < 32768; ++s) {
            // -1 - s mirrors the range without leaving it: -32768 gives 32767, whereas plain
            // negation would give 32768, which a short cannot hold.
            const auto a = static_cast<short>(s), b = static_cast<short>(-1 - s);
            all[s + 32768] = {a, b, a};
        }
        std::vector<std::uint8_t> back[3];
        for (auto& plane : back) {
            plane.resize(bytes_per * all.size());
        }
        const int m = static_cast<int>(all.size());
        if (bits == 8) {
            plain.yc_to_planes8(all.data(), back[0].data(), back[1].data(), back[2].data(), m);
        } else {
            plain.yc_to_planes16(all.data(), back[0].data(), back[1].data(), back[2].data(), m, bits);
        }
        auto stored = [&](const std::vector<std::uint8_t>& plane, int i) {
            // Samples deeper than 8 bits are read back low byte first, the order in which the
            // input planes were filled.
            return bytes_per == 1 ? plane[i] : plane[2 * i] | (plane[2 * i + 1] << 8);
        };
        for (int i = 0; i < m; ++i) {
            ASSERT_EQ(stored(back[0], i), static_cast<int>(tav::FromWorking(all[i].y, bits))) << all[i].y;
            ASSERT_EQ(stored(back[1], i), static_cast<int>(tav::FromWorking(all[i].cb, bits))) << all[i].cb;
            ASSERT_EQ(stored(back[2], i), static_cast<int>(tav::FromWorking(all[i].cr, bits))) << all[i].cr;
        }
    }
}

// Every level this CPU runs against the plain row, bodies, tails and the ends of rows alike.
TEST(YcRows, EveryLevelGivesThePlainRowsBytes) {
    const tav::YcRowKernels* plain = tav::YcRowsForLevel(0);
    ASSERT_NE(plain, nullptr);
    int checked = 0;
    // Starts at 1 because level 0 is the reference itself.
    for (int level = 1; level < static_cast<int>(CpuLevels().size()); ++level) {
        const tav::YcRowKernels* rows = tav::YcRowsForLevel(level);
        if (rows == nullptr) {
            continue;
        }
        SCOPED_TRACE(CpuLevels()[level].name);
        // Rows compared with themselves would always match, so a table entry that falls back to
        // the plain rows has to fail here.
        EXPECT_NE(rows, plain) << "the table gives the plain rows";
        EXPECT_EQ(tav::check::CompareYcRows(*rows, *plain, kSeed + static_cast<unsigned>(level)), "");
        ++checked;
    }
    // With nothing compared, the test reports a skip instead of a pass.
    if (checked == 0) {
        GTEST_SKIP() << "this CPU runs no level but the plain one";
    }
}

// The checker itself: rows wrong only in one tail length, or only at the extremes, or writing
// just before their row, are each caught.
const tav::YcRowKernels& Plain() { return *tav::YcRowsForLevel(0); }

void WrongTail(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, PIXEL_YC* out, int w) {
    Plain().planes_to_yc8(y, u, v, out, w);
    // Hits widths 13, 45, 77 and so on, and flips one bit in the last pixel only, so a checker
    // that skips that tail length or the row's end misses it.
    if (w % 32 == 13) {
        out[w - 1].cr ^= 1;
    }
}

void WrongAtTheTop(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w, int bits) {
    Plain().yc_to_planes16(in, y, u, v, w, bits);
    for (int x = 0; x < w; ++x) {
        // Uniform random samples rarely equal 32767, so catching this depends on the rows at the
        // extremes.
        if (in[x].cb == 32767 && bits == 12) {
            u[2 * x] = 0;  // as if the sum of the rounding wrapped
        }
    }
}

void WritesBefore(const PIXEL_YC* in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int w) {
    Plain().yc_to_planes8(in, y, u, v, w);
    // Adding 1 changes the byte whatever it held, while a fixed value could match what was already
    // there. The caller must own the byte before v.
    v[-1] = static_cast<std::uint8_t>(v[-1] + 1);
}

TEST(YcRows, TheCheckerCatchesRowsWrongInOneCaseOnly) {
    struct Case {
        const char* what;
        tav::YcRowKernels rows;
        const char* names;  ///< what the report must name
    };
    const tav::YcRowKernels& p = Plain();
    // Each set replaces one kernel and keeps the other three plain, so the report has to name the
    // planted fault. The initialisers follow the member order of YcRowKernels.
    const Case cases[] = {
        {"one tail length", {WrongTail, p.yc_to_planes8, p.planes_to_yc16, p.yc_to_planes16}, "planes_to_yc8 at width 13,"},
        {"the top of the range", {p.planes_to_yc8, p.yc_to_planes8, p.planes_to_yc16, WrongAtTheTop}, "yc_to_planes16, plane u"},
        {"a byte before the row", {p.planes_to_yc8, WritesBefore, p.planes_to_yc16, p.yc_to_planes16}, "before the row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string report = tav::check::CompareYcRows(c.rows, p, kSeed);
        // An empty report fails here as well, since the expected text cannot be found in it.
        EXPECT_NE(report.find(c.names), std::string::npos) << report;
    }
}

}  // namespace
