// Fuzz target for the frame pass. The input chooses the geometry, the four raw track values,
// both check values and the samples. Every kernel level this CPU has must give the plain
// kernel's frame bit for bit, inside guard pages, without touching the columns past w.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/input_bytes.h"
#include "host/plugin.h"
#include "host/settings.h"
#include "sdk/proc_info.h"
#include "shift/cpu_levels.h"
#include "shift/frame_pass.h"
#include "tests/support/guarded.h"

namespace {

using tav::fuzz::Bytes;
using tav::test::GuardedPixels;

constexpr short kCanary = 0x5A5A;

[[noreturn]] void Finding(const char* what, int w, int h, int max_w, const int* track, const char* level) {
    std::fprintf(stderr, "frame pass finding: %s (w %d h %d max_w %d track %d %d %d %d level %s)\n", what, w, h,
                 max_w, track[0], track[1], track[2], track[3], level);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    // Mostly small frames, where bands swallow whole axes; now and then a few hundred pixels.
    const int limit = in.Byte() % 64 == 63 ? 300 : 40;
    const int w = 1 + in.U16() % limit;
    const int h = 1 + in.U16() % limit;
    const int max_w = w + in.Byte() % 9;
    int track[TRACK_COUNT];
    for (int& t : track) {
        t = in.Int();
    }
    int check[CHECK_COUNT];
    for (int& c : check) {
        c = in.Int();
    }
    const auto placement = in.Byte() % 2 == 0 ? GuardedPixels::Placement::Back : GuardedPixels::Placement::Front;

    const std::size_t count = static_cast<std::size_t>(h - 1) * max_w + w;
    GuardedPixels edit(count, placement);
    // Samples from the input, repeated when it runs short; columns past w are poison.
    const std::uint8_t* samples = in.Here();
    const std::size_t sample_bytes = in.Left();
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        short v[3];
        for (short& s : v) {
            std::uint16_t bits = 0x8000;
            if (sample_bytes >= 2) {
                bits = static_cast<std::uint16_t>(samples[next % sample_bytes] | (samples[(next + 1) % sample_bytes] << 8));
                next += 2;
            }
            std::memcpy(&s, &bits, sizeof s);
        }
        if (static_cast<int>(i % static_cast<std::size_t>(max_w)) >= w) {
            v[0] = v[1] = v[2] = static_cast<short>(i % 2 ? 32767 : -32768);
        }
        edit.data()[i] = {v[0], v[1], v[2]};
    }
    edit.Freeze();

    const ShiftParams params = ShiftParamsFor(track, check[CHECK_EDGE_FILL] != 0 ? BorderFill::Edge : BorderFill::Keep);
    auto run = [&](int level, GuardedPixels& temp) {
        std::fill_n(temp.data(), count, PIXEL_YC{kCanary, kCanary, kCanary});
        ShiftChroma(params, {edit.data(), temp.data(), w, h, max_w}, *KernelsForLevel(level));
        for (std::size_t i = 0; i < count; ++i) {
            const PIXEL_YC& p = temp.data()[i];
            if (static_cast<int>(i % static_cast<std::size_t>(max_w)) >= w &&
                (p.y != kCanary || p.cb != kCanary || p.cr != kCanary)) {
                Finding("column past w written", w, h, max_w, track, CpuLevels()[level].name);
            }
        }
    };

    GuardedPixels want(count, placement);
    run(0, want);
    for (int level = 1; level < static_cast<int>(CpuLevels().size()); ++level) {
        if (KernelsForLevel(level) == nullptr) {
            continue;
        }
        GuardedPixels got(count, placement);
        run(level, got);
        if (std::memcmp(got.data(), want.data(), count * sizeof(PIXEL_YC)) != 0) {
            Finding("differs from the plain kernel", w, h, max_w, track, CpuLevels()[level].name);
        }
    }

    // The host's own entry, on whatever level it picks.
    GuardedPixels temp(count, placement);
    FILTER fp{};
    fp.track = track;
    fp.check = check;
    FILTER_PROC_INFO fpip = ProcInfoForFrame(edit.data(), temp.data(), w, h, max_w);
    if (FilterProc(&fp, &fpip) != TRUE) {
        Finding("FilterProc did not return TRUE", w, h, max_w, track, CpuLevels()[ActiveCpuLevel()].name);
    }
    if (fpip.ycp_edit != temp.data() || fpip.ycp_temp != edit.data()) {
        Finding("buffers not exchanged", w, h, max_w, track, CpuLevels()[ActiveCpuLevel()].name);
    }
    return 0;
}
