// Offset synchronisation: the worked sequence, then the cases around it that a plausible
// mistake would break.
#include <gtest/gtest.h>

#include <array>

#include "host/plugin.h"
#include "host/settings.h"
#include "tests/host/fake_win32.h"

namespace {

using Sliders = std::array<int, TRACK_COUNT>;  // Cb H, Cr H, Cb V, Cr V

const HWND kSettings = tav::fake::Window(0x5E77);
const HWND kOther = tav::fake::Window(0x0DD);

/// The host's side of the calls: its copy of the FILTER record with the slider and check-box
/// values it keeps, the settings window and its service table.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        tav::fake::Reset();
        fp.track = track.data();
        fp.check = check.data();
        fp.hwnd = kSettings;
        fp.exfunc = &exfunc.table;
    }

    void Set(const Sliders& s) { track = s; }
    void InFront(bool front) { tav::fake::State().foreground = front ? kSettings : kOther; }

    FILTER fp{};
    Sliders track{};
    std::array<int, CHECK_COUNT> check{};
    tav::fake::RecordingExfunc exfunc;
};

struct SequenceStep {
    const char* change;
    Sliders before;  ///< the sliders when the host calls: the previous step's result plus the change
    int sync;
    int edge;
    bool front;
    Sliders after;
    int synced_h;
    int synced_v;
    bool window_update;
    BOOL result;
};

// From FilterInit with every slider at 0, one FilterUpdate per step on the same record.
const SequenceStep kSequence[] = {
    {"Cr H set to 8", {0, 8, 0, 0}, 1, 0, true, {8, 8, 0, 0}, 8, 0, true, TRUE},
    {"Cb V set to -5", {8, 8, -5, 0}, 1, 0, true, {8, 8, -5, -5}, 8, -5, true, TRUE},
    {"edge fill ticked", {8, 8, -5, -5}, 1, 1, true, {8, 8, -5, -5}, 8, -5, true, TRUE},
    {"sync cleared", {8, 8, -5, -5}, 0, 1, true, {8, 8, -5, -5}, 8, -5, false, TRUE},
    {"Cb H set to 20", {20, 8, -5, -5}, 0, 1, true, {20, 8, -5, -5}, 8, -5, false, TRUE},
    {"Cr V set to 3", {20, 8, -5, 3}, 0, 1, true, {20, 8, -5, 3}, 8, 3, false, TRUE},
    {"sync ticked", {20, 8, -5, 3}, 1, 1, true, {20, 20, -5, -5}, 20, -5, true, TRUE},
    {"Cr H is 12, window behind", {20, 12, -5, -5}, 1, 1, false, {20, 12, -5, -5}, 20, -5, false, FALSE},
    {"nothing, window in front", {20, 12, -5, -5}, 1, 1, true, {12, 12, -5, -5}, 12, -5, true, TRUE},
    {"Cb H is 30 and Cr H is 40", {30, 40, -5, -5}, 1, 1, true, {30, 30, -5, -5}, 30, -5, true, TRUE},
};

TEST_F(SyncTest, WorkedSequence) {
    Set({0, 0, 0, 0});
    ASSERT_EQ(FilterInit(&fp), TRUE);
    int status = 0;
    for (const SequenceStep& step : kSequence) {
        SCOPED_TRACE(step.change);
        Set(step.before);
        check[CHECK_SYNC] = step.sync;
        check[CHECK_EDGE_FILL] = step.edge;
        InFront(step.front);
        exfunc.calls.clear();

        EXPECT_EQ(FilterUpdate(&fp, status++), step.result);

        EXPECT_EQ(track, step.after);
        EXPECT_EQ(synced_h, step.synced_h);
        EXPECT_EQ(synced_v, step.synced_v);
        ASSERT_EQ(exfunc.calls.size(), step.window_update ? 1u : 0u);
        if (step.window_update) {
            const auto& call = exfunc.calls[0];
            EXPECT_EQ(call.fp, &fp);
            // The host redraws from the record, so the new values and both memories must be in
            // place by then.
            EXPECT_EQ(Sliders(std::to_array(call.track)), step.after);
            EXPECT_EQ(call.synced_h, step.synced_h);
            EXPECT_EQ(call.synced_v, step.synced_v);
        }
    }
}

TEST_F(SyncTest, InitRemembersCrWithoutEqualising) {
    Set({9, 5, -3, 4});
    check[CHECK_SYNC] = 1;
    InFront(true);
    ASSERT_EQ(FilterInit(&fp), TRUE);
    EXPECT_EQ(track, (Sliders{9, 5, -3, 4}));
    EXPECT_EQ(synced_h, 5);
    EXPECT_EQ(synced_v, 4);
    EXPECT_TRUE(exfunc.calls.empty());

    // Cr H moves to 7: Cb H (9) already differs from the memory (5), so Cb wins.
    track[TRACK_CR_H] = 7;
    ASSERT_EQ(FilterUpdate(&fp, 0), TRUE);
    EXPECT_EQ(track, (Sliders{9, 9, -3, -3}));
    EXPECT_EQ(synced_h, 9);
    EXPECT_EQ(synced_v, -3);
}

TEST_F(SyncTest, InitLooksAtNothingButTheSliders) {
    // No window, no service table, no check boxes: start-up must not need any of them.
    FILTER bare{};
    Sliders values{-128, 128, 64, -64};
    bare.track = values.data();
    tav::fake::State().foreground = kOther;
    ASSERT_EQ(FilterInit(&bare), TRUE);
    EXPECT_EQ(values, (Sliders{-128, 128, 64, -64}));
    EXPECT_EQ(synced_h, 128);
    EXPECT_EQ(synced_v, -64);
    EXPECT_EQ(tav::fake::State().foreground_calls, 0);
}

TEST_F(SyncTest, BehindChangesNothing) {
    // Planes apart on both axes and sync ticked: in front, this call would equalise both.
    struct Case {
        const char* name;
        HWND foreground;
    };
    const Case cases[] = {{"another window in front", kOther}, {"no foreground window", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set({1, 2, 3, 4});
        ASSERT_EQ(FilterInit(&fp), TRUE);
        Set({10, -20, 30, -40});
        check[CHECK_SYNC] = 1;
        tav::fake::State().foreground = c.foreground;
        exfunc.calls.clear();
        EXPECT_EQ(FilterUpdate(&fp, 0), FALSE);
        EXPECT_EQ(track, (Sliders{10, -20, 30, -40}));
        EXPECT_EQ(synced_h, 2);
        EXPECT_EQ(synced_v, 4);
        EXPECT_TRUE(exfunc.calls.empty());
    }
}

TEST_F(SyncTest, SyncClearNeverTouchesSlidersOrHost) {
    const Sliders states[] = {{0, 0, 0, 0},       {8, 8, -5, -5},     {20, 8, -5, 3},
                              {-128, 128, 128, -128}, {300, -300, 0, 1}};
    ASSERT_EQ(FilterInit(&fp), TRUE);
    InFront(true);
    for (const Sliders& s : states) {
        SCOPED_TRACE(testing::PrintToString(s));
        Set(s);
        check[CHECK_SYNC] = 0;
        EXPECT_EQ(FilterUpdate(&fp, 0), TRUE);
        EXPECT_EQ(track, s);
        EXPECT_EQ(synced_h, s[TRACK_CR_H]);
        EXPECT_EQ(synced_v, s[TRACK_CR_V]);
    }
    EXPECT_TRUE(exfunc.calls.empty());
}

TEST_F(SyncTest, PairsFollowTheSliderThatMoved) {
    struct Case {
        const char* name;
        Sliders at_init;
        int sync;  ///< any non-zero value is a ticked box
        Sliders before;
        Sliders after;
    };
    const Case cases[] = {
        {"no slider moved: still a redraw, nothing changes", {4, 4, -7, -7}, 1, {4, 4, -7, -7}, {4, 4, -7, -7}},
        {"Cb V moved, horizontal pair untouched", {4, 4, 0, 0}, 1, {4, 4, 6, 0}, {4, 4, 6, 6}},
        {"both axes moved at once", {0, 0, 0, 0}, 1, {0, 11, -9, 0}, {11, 11, -9, -9}},
        {"every slider moved: Cb wins on each axis", {0, 0, 0, 0}, 1, {1, 2, 3, 4}, {1, 1, 3, 3}},
        {"largest and smallest values copied exactly", {0, 0, 0, 0}, 1, {0, 128, -128, 0}, {128, 128, -128, -128}},
        {"values past the range copied, not clamped", {0, 0, 0, 0}, 1, {0, 500, -129, 0}, {500, 500, -129, -129}},
        {"a check value other than 1 is ticked", {0, 0, 0, 0}, -1, {0, 3, 0, 0}, {3, 3, 0, 0}},
        {"planes apart at start-up, Cb moved back to Cr", {5, 2, 0, 0}, 2, {2, 2, 0, 0}, {2, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(c.at_init);
        ASSERT_EQ(FilterInit(&fp), TRUE);
        Set(c.before);
        check[CHECK_SYNC] = c.sync;
        InFront(true);
        exfunc.calls.clear();
        EXPECT_EQ(FilterUpdate(&fp, 0), TRUE);
        EXPECT_EQ(track, c.after);
        EXPECT_EQ(synced_h, c.after[TRACK_CB_H]);
        EXPECT_EQ(synced_v, c.after[TRACK_CB_V]);
        EXPECT_EQ(exfunc.calls.size(), 1u);
    }
}

TEST_F(SyncTest, RefusedChangeIsSettledByTheNextCallInFront) {
    Set({0, 0, 0, 0});
    ASSERT_EQ(FilterInit(&fp), TRUE);
    check[CHECK_SYNC] = 1;
    Set({0, 0, 6, 0});
    InFront(false);
    ASSERT_EQ(FilterUpdate(&fp, 0), FALSE);
    InFront(true);
    ASSERT_EQ(FilterUpdate(&fp, 0), TRUE);
    EXPECT_EQ(track, (Sliders{0, 0, 6, 6}));
    EXPECT_EQ(synced_v, 6);
}

}  // namespace
