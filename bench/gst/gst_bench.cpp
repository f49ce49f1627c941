// The element's time per 1080p frame through GstHarness (output buffer allocation included)
// beside the fastest copy of the same buffer into another (memcpy or rep movsb), per layout, as a ratio; and the frames a
// second one core moves at that speed. Twice: with one input buffer over and over, and with a
// pool of inputs that no cache holds (either way the output is one block used again). Rounds
// of the copy and of the element alternate and each figure is the best of its rounds, so that
// a busy neighbour slows both alike.
#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "shift/copy_bytes.h"
#include "gst/element.h"

namespace {

using tav::bench::RoundSeconds;
using tav::bench::SecondsPerRound;

struct Case {
    const char* format;
    double target;  ///< at most this many copies' time; 0, none set
};

// Twelve 1080p 4:2:2 frames in and as many out are some 100 MB, several times a large
// last-level cache.
constexpr int kPool = 12;

// v210 (10-bit packed 4:2:2 from SDI cards) has no target: it is timed to be seen.
constexpr Case kCases[] = {{"I420", 1.5}, {"Y42B", 1.5}, {"YUY2", 2.0}, {"UYVY", 2.0}, {"v210", 0.0}};

struct Offsets {
    const char* name;
    int cb_h, cb_v, cr_h, cr_v;
};

// Whole chroma samples in every layout measured here (8 is two samples of 4:2:0 and 4:2:2 along
// the row, 8 down one or two); zero is the frame copied.
constexpr Offsets kOffsets[] = {{"fractional (5,7,-6,-3)", 5, 7, -6, -3},
                                {"across (-6,0,5,0)", -6, 0, 5, 0},
                                {"whole (8,8,-8,0)", 8, 8, -8, 0},
                                {"zero (0,0,0,0)", 0, 0, 0, 0}};

std::string FirstLine(const char* path, const char* key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (key == nullptr || line.rfind(key, 0) == 0) {
            return line;
        }
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (!tav_gst_register_element(nullptr)) {
        std::fprintf(stderr, "cannot register the element\n");
        return 1;
    }
    const double seconds = RoundSeconds(argc, argv);
    std::printf("tavrelin element, 1920x1080, one thread; %s; load average %s\n",
                FirstLine("/proc/cpuinfo", "model name").c_str(), FirstLine("/proc/loadavg", nullptr).c_str());
    std::printf("%-6s %-12s %-24s %9s %10s %8s %8s %9s\n", "layout", "buffers", "offsets", "copy ms", "element ms",
                "ratio", "target", "frames/s");
    bool all_met = true;
    const char* only = nullptr;          // --layout=NAME: that layout alone
    const char* only_offsets = nullptr;  // --offsets=WORD: the offsets whose name starts so
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--layout=", 9) == 0) {
            only = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--offsets=", 10) == 0) {
            only_offsets = argv[i] + 10;
        }
    }
    for (const Case& c : kCases) {
        if (only != nullptr && std::strcmp(only, c.format) != 0) {
            continue;
        }
        GstVideoInfo info;
        gst_video_info_set_format(&info, gst_video_format_from_string(c.format), 1920, 1080);
        info.fps_n = 60;
        info.fps_d = 1;
        // One buffer over and over (it stays in the last-level cache), then a pool of buffers
        // several times larger than that cache, as a capture hands over a new one each time.
        for (const int pool : {1, kPool}) {
            std::vector<GstBuffer*> in(pool), copy(1);
            std::mt19937 rng(1);
            for (int i = 0; i < pool; ++i) {
                in[i] = gst_buffer_new_allocate(nullptr, info.size, nullptr);
                GstMapInfo map;
                gst_buffer_map(in[i], &map, GST_MAP_WRITE);
                for (gsize k = 0; k < map.size; ++k) {
                    map.data[k] = static_cast<guint8>(rng());
                }
                gst_buffer_unmap(in[i], &map);
            }
            copy[0] = gst_buffer_new_allocate(nullptr, info.size, nullptr);
            gst_buffer_memset(copy[0], 0, 0, info.size);
            for (const Offsets& o : kOffsets) {
                if (only_offsets != nullptr && std::strncmp(o.name, only_offsets, std::strlen(only_offsets)) != 0) {
                    continue;
                }
                GstHarness* h = gst_harness_new("tavrelin");
                g_object_set(h->element, "cb-h", o.cb_h, "cb-v", o.cb_v, "cr-h", o.cr_h, "cr-v", o.cr_v, nullptr);
                gst_harness_set_src_caps(h, gst_video_info_to_caps(&info));
                int next = 0;
                // The harness keeps what it pulls until it is dropped: each output is dropped at
                // once, so that the allocator hands the same few blocks back.
                auto element = [&] {
                    gst_buffer_unref(gst_harness_push_and_pull(h, gst_buffer_ref(in[next])));
                    next = (next + 1) % pool;
                };
                // The element's output pool hands the one block back every frame, so the copy
                // too writes into one block: from memory, only the inputs come from memory.
                // The yardstick is the faster of memcpy and rep movsb, whichever this CPU runs
                // better: the element copies its luma with the latter, and a slower copy would
                // flatter it.
                auto copy_with = [&](void (*copy_bytes)(void*, const void*, std::size_t)) {
                    return [&, copy_bytes] {
                        GstMapInfo from, to;
                        gst_buffer_map(in[next], &from, GST_MAP_READ);
                        gst_buffer_map(copy[0], &to, GST_MAP_WRITE);
                        copy_bytes(to.data, from.data, from.size);
                        gst_buffer_unmap(copy[0], &to);
                        gst_buffer_unmap(in[next], &from);
                        next = (next + 1) % pool;
                    };
                };
                const auto memcpy_run = copy_with([](void* d, const void* s, std::size_t n) { std::memcpy(d, s, n); });
                const auto movsb_run = copy_with([](void* d, const void* s, std::size_t n) { CopyBytes(d, s, n); });
                double best_copy = 1e30, best_element = 1e30;
                for (int round = 0; round < 5; ++round) {
                    best_copy = std::min(best_copy, SecondsPerRound(memcpy_run, seconds));
                    best_copy = std::min(best_copy, SecondsPerRound(movsb_run, seconds));
                    best_element = std::min(best_element, SecondsPerRound(element, seconds));
                }
                const double ratio = best_element / best_copy;
                all_met = all_met && (c.target == 0 || ratio <= c.target);
                char target[16] = "-";
                if (c.target > 0) {
                    std::snprintf(target, sizeof target, "%.1fx", c.target);
                }
                std::printf("%-6s %-12s %-24s %9.3f %10.3f %7.2fx %8s %9.0f\n", c.format,
                            pool == 1 ? "in cache" : "from memory", o.name, best_copy * 1e3, best_element * 1e3,
                            ratio, target, 1.0 / best_element);
                gst_harness_teardown(h);
            }
            gst_buffer_unref(copy[0]);
            for (int i = 0; i < pool; ++i) {
                gst_buffer_unref(in[i]);
            }
        }
    }
    std::printf("%s\n", all_met ? "every layout within its target" : "some layout over its target");
    gst_deinit();
    return 0;
}
