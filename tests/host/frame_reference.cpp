// Writes the native build's result for every shared frame case, one line of hashes each, for
// the Windows test host to compare the DLL's frames with.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "host/plugin.h"
#include "host/settings.h"
#include "tests/support/frame_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "tavrelin-frames %" PRIu32 "\n", tav::cases::kCaseCount);
    for (std::uint32_t i = 0; i < tav::cases::kCaseCount; ++i) {
        tav::cases::FrameCase c = tav::cases::MakeCase(i);
        const std::uint64_t input_hash = tav::cases::HashFrame(c.input.data(), c.w, c.h, c.max_w);
        std::vector<PIXEL_YC> temp(c.input.size());
        int check[CHECK_COUNT];
        FILTER fp{};
        FILTER_PROC_INFO fpi = tav::cases::ProcInfoFor(c, temp.data(), fp, check);
        FilterProc(&fp, &fpi);
        std::fprintf(out, "%" PRIu32 " %d %d %d %d %d %d %d %d %016" PRIx64 " %016" PRIx64 "\n", i, c.w, c.h,
                     c.max_w, c.track[0], c.track[1], c.track[2], c.track[3], c.edge, input_hash,
                     tav::cases::HashFrame(fpi.ycp_edit, c.w, c.h, c.max_w));
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
