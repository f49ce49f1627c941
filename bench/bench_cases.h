// The frame sizes and offsets every speed measurement uses, native and under Wine alike.
#pragma once

namespace tav::bench {

struct Size {
    int w, h;
};

struct OffsetCase {
    const char* name;
    int track[4];  // cb h, cr h, cb v, cr v
};

constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr OffsetCase kCases[] = {
    {"zero (0,0,0,0)", {0, 0, 0, 0}},
    {"whole (8,-12,4,-4)", {8, -12, 4, -4}},
    {"quarter (5,-6,7,-3)", {5, -6, 7, -3}},
    {"extreme (128,-128,125,-125)", {128, -128, 125, -125}},
};

}  // namespace tav::bench
