// The memories as the DLL is loaded: a FilterUpdate that comes before any FilterInit works
// from 0 on both axes. Its own program, so that no other test has run first.
#include <gtest/gtest.h>

#include <array>

#include "host/plugin.h"
#include "host/settings.h"
#include "tests/host/fake_win32.h"

namespace {

TEST(FirstCall, UpdateBeforeInitStartsFromZero) {
    EXPECT_EQ(synced_h, 0);
    EXPECT_EQ(synced_v, 0);

    // Zero memories: Cb H (0) equals it, so Cr H wins; Cb V (-6) differs, so Cb V wins.
    std::array<int, TRACK_COUNT> track{0, 7, -6, 9};
    std::array<int, CHECK_COUNT> check{0, 1};
    tav::fake::RecordingExfunc exfunc;
    FILTER fp{};
    fp.track = track.data();
    fp.check = check.data();
    fp.hwnd = tav::fake::Window(0x5E77);
    fp.exfunc = &exfunc.table;
    tav::fake::State().foreground = fp.hwnd;

    EXPECT_EQ(FilterUpdate(&fp, 0), TRUE);
    EXPECT_EQ(track, (std::array<int, TRACK_COUNT>{7, 7, -6, -6}));
    EXPECT_EQ(synced_h, 7);
    EXPECT_EQ(synced_v, -6);
    EXPECT_EQ(exfunc.calls.size(), 1u);
}

}  // namespace
