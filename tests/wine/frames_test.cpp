// The DLL's frames against the native build's, case by case: the same seeded cases on both
// sides, compared through the native build's file of hashes.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "host/settings.h"
#include "tests/support/frame_cases.h"
#include "tests/wine/groups.h"
#include "tests/wine/harness.h"

namespace tav::wine {

// Walks the reference file and the generated cases in step, one line per case. The return value is
// 1 only when the set-up fails; a differing frame is recorded through Fail, and main turns the
// failure count into the exit code.
int RunFramesGroup(const Args& args) {
    SetContext("native frame reference");
    std::FILE* ref = _wfopen(args.reference.c_str(), L"r");
    if (ref == nullptr) {
        Fail(__FILE__, __LINE__, "cannot open the native build's frame reference; build the native preset first");
        return 1;
    }
    unsigned count = 0;
    // The loop below runs up to this count, so it must equal the number of cases MakeCase is asked
    // for here.
    if (std::fscanf(ref, "tavrelin-frames %u", &count) != 1 || count != tav::cases::kCaseCount) {
        Fail(__FILE__, __LINE__, "frame reference has another format or case count");
        std::fclose(ref);
        return 1;
    }

    Plugin plugin;
    if (!plugin.Load(args.dll)) {
        std::fclose(ref);
        return 1;
    }
    const FILTER_DLL* reg = plugin.get_filter_table();
    const auto proc = reinterpret_cast<const void*>(reg->func_proc);

    int mismatches = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        tav::cases::FrameCase c = tav::cases::MakeCase(i);
        SetContext("case " + std::to_string(i));
        unsigned index = 0;
        int w = 0, h = 0, max_w = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0, edge = 0;
        unsigned long long in_hash = 0, out_hash = 0;
        // All eleven fields must parse and the index must equal i, or a lost line would pair every
        // later hash with the wrong case.
        if (std::fscanf(ref, "%u %d %d %d %d %d %d %d %d %llx %llx", &index, &w, &h, &max_w, &t0, &t1, &t2, &t3,
                        &edge, &in_hash, &out_hash) != 11 ||
            index != i) {
            Fail(__FILE__, __LINE__, "frame reference ends early or is out of order");
            break;
        }
        // Both sides must have generated the same case before their outputs can be compared.
        const bool same_case = w == c.w && h == c.h && max_w == c.max_w && t0 == c.track[0] && t1 == c.track[1] &&
                               t2 == c.track[2] && t3 == c.track[3] && edge == c.edge &&
                               in_hash == tav::cases::HashFrame(c.input.data(), c.w, c.h, c.max_w);
        if (!same_case) {
            Fail(__FILE__, __LINE__, "the native build generated another case");
            break;
        }

        // Each case gets its own copy of the record, so changes to it reach neither the next case
        // nor the DLL's table.
        FILTER fp = *reg;
        int check[CHECK_COUNT];
        // The fill is not zero, so a pixel the callback leaves unwritten keeps 0x5A5A instead of
        // passing for a plausible zero.
        std::vector<PIXEL_YC> temp(c.input.size(), PIXEL_YC{0x5A5A, 0x5A5A, 0x5A5A});
        FILTER_PROC_INFO fpi = tav::cases::ProcInfoFor(c, temp.data(), fp, check);
        // CallMisaligned masks the offset with 12, so successive cases cycle through 0, 4, 8 and
        // 12: case 5 passes 20, which becomes 4.
        const auto result = static_cast<BOOL>(CallMisaligned(proc, static_cast<int>(i) * 4,
                                                             reinterpret_cast<std::intptr_t>(&fp),
                                                             reinterpret_cast<std::intptr_t>(&fpi)));
        TAV_CHECK_EQ(result, TRUE);
        // On return the edit pointer must name the temp buffer and the temp pointer the input; the
        // result is therefore hashed from temp.
        TAV_CHECK(fpi.ycp_edit == temp.data());
        TAV_CHECK(fpi.ycp_temp == c.input.data());
        const std::uint64_t got = tav::cases::HashFrame(temp.data(), c.w, c.h, c.max_w);
        if (got != out_hash) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "DLL frame differs from the native one: %dx%d stride %d, offsets %d %d %d %d, edge %d",
                          c.w, c.h, c.max_w, c.track[0], c.track[1], c.track[2], c.track[3], c.edge);
            Fail(__FILE__, __LINE__, text);
            // Ten differing frames are enough to diagnose a fault, and stopping there keeps the
            // log short.
            if (++mismatches == 10) {
                break;
            }
        }
    }
    std::fclose(ref);
    plugin.Unload();
    return 0;
}

}  // namespace tav::wine
