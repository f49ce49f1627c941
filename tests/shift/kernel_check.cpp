/*
 * Turns a case number into a shift and its samples, runs the pass with the plain kernels for the
 * expected result, runs it again with the variant, and compares the two sample by sample. Frame
 * cases and plane cases are numbered separately, and a number gives the same case on each call, so
 * a failure can be described or rerun from it. Destinations start out filled with a canary, and
 * the variant's buffers are cut to the last sample of the last row, so a stray write shows as
 * changed padding and an access beyond the buffer hits a guard page. The comparing functions stop
 * at the first fault.
 */
#include "tests/shift/kernel_check.h"

#include <algorithm>
#include <vector>

#include "host/settings.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"
#include "shift/planar_pass.h"
#include "shift/working.h"
#include "tests/support/guarded.h"
#include "tests/support/guarded_samples.h"

namespace tav::check {

namespace {

using tav::cases::FrameCase;
using tav::test::GuardedPixels;

// Fills each 16-bit destination before a pass. Samples the pass does not write keep this value, so
// touched padding stands out, and a skipped frame sample differs from the plain result unless that
// result happens to be the same number.
constexpr short kCanary = 0x5A5A;

// Offsets (cb h, cr h, cb v, cr v) for every path through the kernels: a pure move, one axis
// for both planes, both axes, planes on different paths, whole pixels on one axis, and the
// range's ends (edge columns under the edge fill), and rows that go in pairs.
constexpr int kPatterns[][4] = {
    {0, 0, 0, 0},   {8, -12, 4, -4}, {5, -6, 0, 0},  {0, 0, 7, -3},    {5, -6, 7, -3},
    {128, -128, 125, -125}, {1, 0, 0, -1}, {-4, 4, -1, 2}, {6, 0, 0, -5}, {5, 0, 7, 0}, {0, -2, 0, 3},
    {5, -6, 1, -2}, {0, 0, 1, -2},  // rows 1 to 3 interpolate down for both planes: rows in pairs
};
constexpr int kPatternCount = static_cast<int>(sizeof(kPatterns) / sizeof(kPatterns[0]));

// Two fills times 13 patterns make 26 cases per width. With a widest vector of 16 lanes,
// MaxWidth() is 66 and the sweep has 1716 cases.
std::uint32_t SweepCount() { return static_cast<std::uint32_t>(MaxWidth() * kPatternCount * 2); }

// Reads the number as mixed digits: the fill changes fastest, then the pattern, then the width.
// For i = 31 the fill is 1, 31 / 2 = 15 gives pattern 15 % 13 = 2, which is {5, -6, 0, 0}, and the
// width is 15 / 13 + 1 = 2. SweepCount() must keep to the same radices, or widths would be cut
// off.
FrameCase SweepCase(std::uint32_t i) {
    const int fill = static_cast<int>(i % 2);
    const int pattern = static_cast<int>(i / 2 % kPatternCount);
    const int w = static_cast<int>(i / 2 / kPatternCount) + 1;
    // Seeding from the case number alone makes the samples independent of which cases ran before.
    tav::cases::Rng rng(0x5357454570ull + i);
    FrameCase c;
    c.w = w;
    c.h = 5;
    // The padding cycles through 0, 1 and 2 columns: w 1 gives 2, w 2 gives 4, w 3 gives 3. Each
    // third width therefore has rows that touch, with no padding to catch a write past the frame;
    // there such a write lands in the next row instead.
    c.max_w = w + w % 3;  // rows that start at every alignment
    std::copy(kPatterns[pattern], kPatterns[pattern] + 4, c.track);
    c.edge = fill;
    c.input.resize(static_cast<std::size_t>(c.max_w) * static_cast<std::size_t>(c.h));
    for (PIXEL_YC& p : c.input) {
        short* const fields[3] = {&p.y, &p.cb, &p.cr};
        for (short* f : fields) {
            // Kinds 0 and 1 pin the sample to the ends of short. A uniform draw over 65536 values
            // would seldom give them, and they are where a sum or difference held in 16 bits
            // overflows.
            const int kind = rng.Range(0, 7);
            *f = kind == 0 ? static_cast<short>(-32768)
                 : kind == 1 ? static_cast<short>(32767)
                             : static_cast<short>(static_cast<std::uint16_t>(rng.Next()));
        }
    }
    return c;
}

// Length from the first sample to the last one inside the frame, leaving out the padding of the
// last row. With w 2, max_w 4 and h 5 it is 4 * 4 + 2 = 18, not 20, so a guard page placed after
// the buffer begins right behind the frame's last pixel.
std::size_t SpanPixels(const FrameCase& c) {
    return static_cast<std::size_t>(c.h - 1) * static_cast<std::size_t>(c.max_w) + static_cast<std::size_t>(c.w);
}

/// Runs one pass from `edit` into `temp`, both at least SpanPixels long.
void Run(const FrameCase& c, const ShiftKernels& kernels, const PIXEL_YC* edit, PIXEL_YC* temp) {
    const ShiftParams params = ShiftParamsFor(c.track, c.edge != 0 ? BorderFill::Edge : BorderFill::Keep);
    ShiftChroma(params, {edit, temp, c.w, c.h, c.max_w}, kernels);
}

// Scans in memory order, padding between rows included, and returns "" when all of it agrees. Both
// buffers must have been filled with the canary beforehand, since padding is compared too.
std::string FirstDifference(const FrameCase& c, const PIXEL_YC* got, const PIXEL_YC* want) {
    static const char* const names[3] = {"y", "cb", "cr"};
    const std::size_t count = SpanPixels(c);
    for (std::size_t i = 0; i < count; ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(c.max_w));
        const int y = static_cast<int>(i / static_cast<std::size_t>(c.max_w));
        const short g[3] = {got[i].y, got[i].cb, got[i].cr};
        const short w[3] = {want[i].y, want[i].cb, want[i].cr};
        for (int f = 0; f < 3; ++f) {
            // Tested before the plain comparison so that a write into the padding is reported as
            // such and not as an ordinary wrong value.
            if (x >= c.w && g[f] != kCanary) {
                return "column " + std::to_string(x) + " of row " + std::to_string(y) + " past the frame was written";
            }
            if (g[f] != w[f]) {
                return "row " + std::to_string(y) + ", column " + std::to_string(x) + ", " + names[f] + ": got " +
                       std::to_string(g[f]) + ", want " + std::to_string(w[f]);
            }
        }
    }
    return "";
}

// Offsets (h, v) for every path through a row kernel: a pure move, whole samples, along the
// row only, down only, both, and the range's ends.
constexpr int kPlanePatterns[][2] = {{0, 0}, {16, -16}, {5, 0}, {-7, 0}, {0, 3}, {0, -9}, {5, -6}, {-1, 1}, {128, -125}};
constexpr int kPlanePatternCount = static_cast<int>(sizeof(kPlanePatterns) / sizeof(kPlanePatterns[0]));
constexpr int kFactors[] = {1, 2, 4};

struct PlaneCheckCase {
    int w, h, src_pitch, dst_pitch;
    PlaneShift shift;
    std::vector<short> input;  ///< src_pitch * h samples
};

// Same scheme as SweepCase with four digits: 2 fills, 3 horizontal factors, 9 patterns, then the
// width, so 54 cases per width. For i = 63 the fill is edge, fx is kFactors[31 % 3] = 2, the
// pattern is 10 % 9 = 1, which is {16, -16}, and w is 10 / 9 + 1 = 2.
PlaneCheckCase PlaneCase(std::uint32_t i) {
    const int fill = static_cast<int>(i % 2);
    const int fx = kFactors[i / 2 % 3];
    const int pattern = static_cast<int>(i / 6 % kPlanePatternCount);
    const int w = static_cast<int>(i / 6 / kPlanePatternCount) + 1;
    // The vertical factor turns with the width, so that every divisor meets every pattern.
    const int fy = kFactors[(i / 6 + static_cast<std::uint32_t>(w)) % 3];
    tav::cases::Rng rng(0x504C414E45ull + i);
    // Source and destination padding run on different cycles, so the two pitches often differ and
    // a pass that mixed them up would misplace rows. Width 2 gives pitches 4 and 5.
    PlaneCheckCase c{w, 4, w + w % 3, w + (w + 1) % 4, {}, {}};
    c.shift = {kPlanePatterns[pattern][0], kPlanePatterns[pattern][1], fx, fy,
               fill != 0 ? BorderFill::Edge : BorderFill::Keep};
    c.input.resize(static_cast<std::size_t>(c.src_pitch) * static_cast<std::size_t>(c.h));
    for (short& v : c.input) {
        const int kind = rng.Range(0, 7);
        v = kind == 0 ? static_cast<short>(-32768)
            : kind == 1 ? static_cast<short>(32767)
                        : static_cast<short>(static_cast<std::uint16_t>(rng.Next()));
    }
    return c;
}

}  // namespace

int MaxWidth() {
    // Starting at 1 keeps the sweep going when the table has no rows: the result is then 6. Each
    // row of the table counts here, whether or not this CPU runs it.
    int widest = 1;
    for (const CpuLevel& level : CpuLevels()) {
        widest = std::max(widest, level.lanes);
    }
    return 3 * widest + widest + 2;
}

std::uint32_t CaseCount(std::uint32_t random) { return random + SweepCount(); }

// The sweep follows directly after the random cases: with random = 2000, index 2031 is sweep case
// 31. The caller keeps index below CaseCount(random) for the same random; beyond it, the widths
// just go on growing.
FrameCase CheckCase(std::uint32_t index, std::uint32_t random) {
    return index < random ? tav::cases::MakeCase(index) : SweepCase(index - random);
}

std::string CompareWithPlain(const FrameCase& c, const ShiftKernels& variant) {
    // A level's kernels for large frames get the same small cases: the pass would only pick
    // them for frames far larger than the checker's.
    if (variant.streaming != nullptr) {
        // The call recurses into the large-frame kernels first, so their fault is the one reported
        // when both sets fail. The recursion ends at a set whose streaming pointer is null.
        const std::string fault = CompareWithPlain(c, *variant.streaming);
        if (!fault.empty()) {
            return "streaming kernels: " + fault;
        }
    }
    const std::size_t count = SpanPixels(c);
    std::vector<PIXEL_YC> edit(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(count));
    std::vector<PIXEL_YC> want(count, PIXEL_YC{kCanary, kCanary, kCanary});
    // The expected result is computed once, in ordinary vectors, and serves both placements below.
    Run(c, PlainKernels(), edit.data(), want.data());
    for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
        GuardedPixels guarded_edit(count, placement);
        GuardedPixels guarded_temp(count, placement);
        std::copy_n(c.input.begin(), count, guarded_edit.data());
        std::fill_n(guarded_temp.data(), count, PIXEL_YC{kCanary, kCanary, kCanary});
        // Must come after the copy, which still writes to the buffer, and before the pass, so that
        // a kernel writing to its input faults.
        guarded_edit.Freeze();
        Run(c, variant, guarded_edit.data(), guarded_temp.data());
        const std::string fault = FirstDifference(c, guarded_temp.data(), want.data());
        if (!fault.empty()) {
            return fault + (placement == GuardedPixels::Placement::Front ? " (front)" : " (back)");
        }
    }
    return "";
}

std::string Describe(const FrameCase& c) {
    return "w " + std::to_string(c.w) + " h " + std::to_string(c.h) + " max_w " + std::to_string(c.max_w) +
           ", offsets cb " + std::to_string(c.track[0]) + "," + std::to_string(c.track[2]) + " cr " +
           std::to_string(c.track[1]) + "," + std::to_string(c.track[3]) + " (h,v), fill " +
           (c.edge != 0 ? "edge" : "keep");
}

// The 6 stands for the 2 fills times 3 horizontal factors that PlaneCase takes from the low digits
// of the index.
std::uint32_t PlaneCaseCount() { return static_cast<std::uint32_t>(MaxWidth() * kPlanePatternCount * 6); }

std::string ComparePlaneWithPlain(std::uint32_t index, PlaneRowKernel variant) {
    const PlaneCheckCase c = PlaneCase(index);
    const std::size_t src_count = static_cast<std::size_t>(c.h - 1) * c.src_pitch + c.w;
    const std::size_t dst_count = static_cast<std::size_t>(c.h - 1) * c.dst_pitch + c.w;
    std::vector<short> want(dst_count, kCanary);
    // A refused plane is a fault in its own right: the destination would hold only canaries and
    // the comparison would say nothing about the kernel.
    if (!ShiftPlane(c.shift, {c.input.data(), c.src_pitch, want.data(), c.dst_pitch, c.w, c.h}, PlaneRowPlain)) {
        return "the plain kernel's pass refused the plane";
    }
    for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
        const char* const side = placement == GuardedPixels::Placement::Front ? " (front)" : " (back)";
        tav::test::GuardedSamples src(src_count, placement);
        tav::test::GuardedSamples dst(dst_count, placement);
        std::copy_n(c.input.begin(), src_count, src.data());
        std::fill_n(dst.data(), dst_count, kCanary);
        src.Freeze();
        if (!ShiftPlane(c.shift, {src.data(), c.src_pitch, dst.data(), c.dst_pitch, c.w, c.h}, variant)) {
            return std::string("the pass refused the plane") + side;
        }
        for (std::size_t i = 0; i < dst_count; ++i) {
            const int x = static_cast<int>(i % static_cast<std::size_t>(c.dst_pitch));
            const int y = static_cast<int>(i / static_cast<std::size_t>(c.dst_pitch));
            const short got = dst.data()[i];
            if (x >= c.w && got != kCanary) {
                return "column " + std::to_string(x) + " of row " + std::to_string(y) + " past the plane was written" +
                       side;
            }
            if (got != want[i]) {
                return "row " + std::to_string(y) + ", column " + std::to_string(x) + ": got " + std::to_string(got) +
                       ", want " + std::to_string(want[i]) + side;
            }
        }
    }
    return "";
}

std::string ComparePlane8WithWorking(std::uint32_t index, PlaneRowKernel8 variant) {
    const PlaneCheckCase c = PlaneCase(index);
    const std::size_t src_count = static_cast<std::size_t>(c.h - 1) * c.src_pitch + c.w;
    const std::size_t dst_count = static_cast<std::size_t>(c.h - 1) * c.dst_pitch + c.w;
    // Only the geometry and the shift come from the plane case. The bytes are drawn here from a
    // separate seed, and the case's 16-bit samples go unused.
    tav::cases::Rng rng(0x38424954ull + index);
    std::vector<std::uint8_t> input(src_count);
    std::vector<short> working(src_count);
    for (std::size_t i = 0; i < src_count; ++i) {
        const int kind = rng.Range(0, 7);
        input[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(rng.Next());
        // The same picture in both forms: the bytes feed the 8-bit pass, their working values the
        // 16-bit pass that supplies the expected result.
        working[i] = tav::ToWorking(input[i], 8);
    }
    std::vector<short> moved(dst_count, kCanary);
    if (!ShiftPlane(c.shift, {working.data(), c.src_pitch, moved.data(), c.dst_pitch, c.w, c.h}, PlaneRowPlain)) {
        return "the plain kernel's pass refused the plane";
    }
    constexpr std::uint8_t kByteCanary = 0xA5;
    for (const auto placement : {GuardedPixels::Placement::Front, GuardedPixels::Placement::Back}) {
        const char* const side = placement == GuardedPixels::Placement::Front ? " (front)" : " (back)";
        tav::test::GuardedBytes src(src_count, placement);
        tav::test::GuardedBytes dst(dst_count, placement);
        std::copy_n(input.begin(), src_count, src.data());
        std::fill_n(dst.data(), dst_count, kByteCanary);
        src.Freeze();
        if (!ShiftPlane8(c.shift, {src.data(), c.src_pitch, dst.data(), c.dst_pitch, c.w, c.h}, variant)) {
            return std::string("the pass refused the plane") + side;
        }
        for (std::size_t i = 0; i < dst_count; ++i) {
            const int x = static_cast<int>(i % static_cast<std::size_t>(c.dst_pitch));
            const int y = static_cast<int>(i / static_cast<std::size_t>(c.dst_pitch));
            const int got = dst.data()[i];
            // One comparison covers both checks. Inside the plane the expected byte is the shifted
            // working value brought back to 8 bits; past column w it is the canary, so the 16-bit
            // buffer's padding is not consulted.
            const int want = x < c.w ? tav::FromWorking8(moved[i]) : kByteCanary;
            if (got != want) {
                return "row " + std::to_string(y) + ", column " + std::to_string(x) + ": got " + std::to_string(got) +
                       ", want " + std::to_string(want) + (x >= c.w ? " (past the plane)" : "") + side;
            }
        }
    }
    return "";
}

// Rebuilds the case from its index, so the text matches the case that was compared.
std::string DescribePlaneCase(std::uint32_t index) {
    const PlaneCheckCase c = PlaneCase(index);
    return "w " + std::to_string(c.w) + " h " + std::to_string(c.h) + " pitch " + std::to_string(c.src_pitch) +
           " -> " + std::to_string(c.dst_pitch) + ", factors " + std::to_string(c.shift.fx) + "x" +
           std::to_string(c.shift.fy) + ", offsets " + std::to_string(c.shift.offset_h) + "," +
           std::to_string(c.shift.offset_v) + " (h,v), fill " + (c.shift.fill == BorderFill::Edge ? "edge" : "keep");
}

}  // namespace tav::check
