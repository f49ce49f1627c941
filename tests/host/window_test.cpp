// Key and wheel forwarding from the settings window to its owner, through the fakes.
#include <gtest/gtest.h>

#include "host/plugin.h"
#include "tests/host/fake_win32.h"

namespace {

const HWND kSettings = tav::fake::Window(0x5E77);
const HWND kOwner = tav::fake::Window(0x0A1);

constexpr UINT kWmMouseMove = 0x0200;
constexpr UINT kWmLButtonDown = 0x0201;
constexpr UINT kWmMouseHWheel = 0x020E;
constexpr UINT kWmDeadChar = 0x0103;
constexpr UINT kWmCommand = 0x0111;

struct Message {
    const char* name;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// Key data and wheel words chosen so that any masking, sign change or swap shows: a released
// extended key with the top bits of lparam set, a wheel turned towards the user with Ctrl held
// at a screen position left of and above the primary monitor.
const Message kForwarded[] = {
    {"WM_KEYDOWN, right arrow, repeated", WM_KEYDOWN, 0x27, 0x414D0003},
    {"WM_KEYUP, extended, released", WM_KEYUP, 0x2E, static_cast<LPARAM>(static_cast<std::int32_t>(0xC1530001u))},
    {"WM_MOUSEWHEEL, -120 with Ctrl", WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint32_t>(0xFF880008u)),
     static_cast<LPARAM>(static_cast<std::int32_t>(0xFFE2FFF6u))},
    {"WM_MOUSEWHEEL, +240", WM_MOUSEWHEEL, static_cast<WPARAM>(0x01E00000u), 0x00200040},
};

const Message kIgnored[] = {
    {"WM_CHAR", WM_CHAR, 'a', 0x001E0001},
    {"WM_SYSKEYDOWN", WM_SYSKEYDOWN, 0x12, 0x20380001},
    {"WM_SYSKEYUP", WM_SYSKEYUP, 0x12, static_cast<LPARAM>(static_cast<std::int32_t>(0xE0380001u))},
    {"WM_DEADCHAR", kWmDeadChar, 0x5E, 0x001A0001},
    {"WM_MOUSEMOVE", kWmMouseMove, 0, 0x00100010},
    {"WM_LBUTTONDOWN", kWmLButtonDown, 1, 0x00100010},
    {"WM_MOUSEHWHEEL", kWmMouseHWheel, 0x00780000, 0x00100010},
    {"WM_COMMAND", kWmCommand, 1, 0},
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        tav::fake::Reset();
        tav::fake::State().owners[kSettings] = kOwner;
    }
};

TEST_F(WindowTest, KeysAndWheelReachTheOwnerUnchanged) {
    int dummy_edit = 0;
    FILTER fp{};
    for (const Message& m : kForwarded) {
        SCOPED_TRACE(m.name);
        tav::fake::Reset();
        tav::fake::State().owners[kSettings] = kOwner;
        EXPECT_EQ(FilterWndProc(kSettings, m.message, m.wparam, m.lparam, &dummy_edit, &fp), FALSE);

        const auto& s = tav::fake::State();
        ASSERT_EQ(s.get_window_calls.size(), 1u);
        EXPECT_EQ(s.get_window_calls[0].window, kSettings);
        EXPECT_EQ(s.get_window_calls[0].command, GW_OWNER);
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(s.sent[0].window, kOwner);
        EXPECT_EQ(s.sent[0].message, m.message);
        EXPECT_EQ(s.sent[0].wparam, m.wparam);
        EXPECT_EQ(s.sent[0].lparam, m.lparam);
        EXPECT_EQ(s.sent[0].get_window_calls_before, 1u);
    }
}

TEST_F(WindowTest, OtherMessagesAreLeftAlone) {
    for (const Message& m : kIgnored) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(FilterWndProc(kSettings, m.message, m.wparam, m.lparam, nullptr, nullptr), FALSE);
    }
    EXPECT_TRUE(tav::fake::State().sent.empty());
    EXPECT_TRUE(tav::fake::State().get_window_calls.empty());
}

TEST_F(WindowTest, NullEditHandleAndRecordAreNotTouched) {
    EXPECT_EQ(FilterWndProc(kSettings, WM_KEYDOWN, 0x25, 1, nullptr, nullptr), FALSE);
    ASSERT_EQ(tav::fake::State().sent.size(), 1u);
    EXPECT_EQ(tav::fake::State().sent[0].window, kOwner);
}

TEST_F(WindowTest, WindowWithoutOwnerStillSendsAndYieldsFalse) {
    // The owner is not tested: a send to no window simply reaches nobody.
    const HWND orphan = tav::fake::Window(0x0BAD);
    EXPECT_EQ(FilterWndProc(orphan, WM_KEYUP, 0x41, 0x401E0001, nullptr, nullptr), FALSE);
    ASSERT_EQ(tav::fake::State().sent.size(), 1u);
    EXPECT_EQ(tav::fake::State().sent[0].window, nullptr);
    EXPECT_EQ(tav::fake::State().sent[0].message, WM_KEYUP);
}

}  // namespace
