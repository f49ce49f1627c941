// The settings side of the built DLL with real windows: offset synchronisation against the
// real foreground window, and key and wheel forwarding to the real owner window.
#include <array>
#include <utility>
#include <vector>

#include "host/settings.h"
#include "tests/wine/groups.h"
#include "tests/wine/harness.h"

namespace tav::wine {

namespace {

using Sliders = std::array<int, 4>;  // Cb H, Cr H, Cb V, Cr V

// The host's service table as far as the plug-in could reach: filter_window_update at 0x54
// records, every other slot fails the test when called.
constexpr int kWindowUpdateSlot = 21;
constexpr int kSlots = 64;

struct WindowUpdateCall {
    FILTER* fp;
    Sliders track;
};
std::vector<WindowUpdateCall> window_updates;

BOOL TAV_CDECL RecordWindowUpdate(FILTER* fp) {
    WindowUpdateCall call{fp, {}};
    for (int i = 0; i < 4; ++i) {
        call.track[i] = fp->track[i];
    }
    window_updates.push_back(call);
    return TRUE;
}

template <int Slot>
BOOL TAV_CDECL ForbiddenService() {
    Fail(__FILE__, __LINE__, "EXFUNC slot " + std::to_string(Slot) + " (offset " + std::to_string(Slot * 4) +
                                 ") called");
    return FALSE;
}

template <int... Slots>
std::array<void*, kSlots> MakeServiceTable(std::integer_sequence<int, Slots...>) {
    std::array<void*, kSlots> table{reinterpret_cast<void*>(&ForbiddenService<Slots>)...};
    table[kWindowUpdateSlot] = reinterpret_cast<void*>(&RecordWindowUpdate);
    return table;
}

/// What the host keeps for the filter: its FILTER record, built from the registration record
/// as the host would, with the slider and check-box values and the real settings window.
struct HostSide {
    std::array<void*, kSlots> services = MakeServiceTable(std::make_integer_sequence<int, kSlots>());
    Sliders track{};
    std::array<int, 2> check{};
    FILTER fp{};
    int misalign = 0;

    HostSide(const FILTER_DLL& reg, HWND settings) {
        fp = reg;
        fp.track = track.data();
        fp.check = check.data();
        fp.hwnd = settings;
        fp.exfunc = reinterpret_cast<EXFUNC*>(services.data());
    }
    BOOL Init() {
        misalign += 4;
        return static_cast<BOOL>(CallMisaligned(reinterpret_cast<const void*>(fp.func_init), misalign,
                                                reinterpret_cast<std::intptr_t>(&fp)));
    }
    BOOL Update(int status) {
        misalign += 4;
        return static_cast<BOOL>(CallMisaligned(reinterpret_cast<const void*>(fp.func_update), misalign,
                                                reinterpret_cast<std::intptr_t>(&fp), status));
    }
};

std::string Show(const Sliders& s) {
    return std::to_string(s[0]) + "/" + std::to_string(s[1]) + " " + std::to_string(s[2]) + "/" +
           std::to_string(s[3]);
}

void CheckSliders(const Sliders& got, const Sliders& want) {
    if (got != want) {
        Fail(__FILE__, __LINE__, "sliders " + Show(got) + ", want " + Show(want));
    }
}

struct Session {
    Plugin plugin;
    Windows windows;
    FILTER_DLL* reg = nullptr;

    bool Open(const Args& args) {
        if (!plugin.Load(args.dll) || !windows.Create()) {
            return false;
        }
        reg = plugin.get_filter_table();
        return reg != nullptr;
    }
    ~Session() {
        windows.Destroy();
        plugin.Unload();
    }
};

bool Front(HWND window) {
    const bool ok = BringToFront(window);
    if (!ok) {
        Fail(__FILE__, __LINE__, "could not bring a window to the front");
    }
    return ok;
}

}  // namespace

int RunFirstCallGroup(const Args& args) {
    // Twice: as first loaded, and again after FreeLibrary, which must bring the memories
    // back to 0 with the rest of the DLL's data.
    for (int load = 0; load < 2; ++load) {
        SetContext(load == 0 ? "first load" : "after FreeLibrary and LoadLibrary");
        Session s;
        if (!s.Open(args)) {
            return 1;
        }
        HostSide host(*s.reg, s.windows.settings);
        host.track = {0, 7, -6, 9};
        host.check[CHECK_SYNC] = 1;
        window_updates.clear();
        if (!Front(s.windows.settings)) {
            return 1;
        }
        // Memories of 0: Cb H equals it, so Cr H wins; Cb V differs, so Cb V wins.
        TAV_CHECK_EQ(host.Update(0), TRUE);
        CheckSliders(host.track, {7, 7, -6, -6});
        TAV_CHECK_EQ(window_updates.size(), 1u);
        // Move the memories away from 0 so that the second load shows they were reset.
        host.track = {50, 50, 60, 60};
        TAV_CHECK_EQ(host.Init(), TRUE);
    }
    SetContext("after the last FreeLibrary");
    TAV_CHECK(GetModuleHandleW(L"brenthal.auf") == nullptr);
    return 0;
}

int RunSyncGroup(const Args& args) {
    Session s;
    if (!s.Open(args)) {
        return 1;
    }
    HostSide host(*s.reg, s.windows.settings);

    enum class InFront { Settings, Other, Owner };
    struct Step {
        const char* change;
        Sliders before;
        int sync;
        int edge;
        InFront front;
        Sliders after;
        bool window_update;
        BOOL result;
    };
    // The worked sequence again, this time with the real foreground window deciding.
    const Step steps[] = {
        {"Cr H set to 8", {0, 8, 0, 0}, 1, 0, InFront::Settings, {8, 8, 0, 0}, true, TRUE},
        {"Cb V set to -5", {8, 8, -5, 0}, 1, 0, InFront::Settings, {8, 8, -5, -5}, true, TRUE},
        {"edge fill ticked", {8, 8, -5, -5}, 1, 1, InFront::Settings, {8, 8, -5, -5}, true, TRUE},
        {"sync cleared", {8, 8, -5, -5}, 0, 1, InFront::Settings, {8, 8, -5, -5}, false, TRUE},
        {"Cb H set to 20", {20, 8, -5, -5}, 0, 1, InFront::Settings, {20, 8, -5, -5}, false, TRUE},
        {"Cr V set to 3", {20, 8, -5, 3}, 0, 1, InFront::Settings, {20, 8, -5, 3}, false, TRUE},
        {"sync ticked", {20, 8, -5, 3}, 1, 1, InFront::Settings, {20, 20, -5, -5}, true, TRUE},
        {"Cr H is 12, another window in front", {20, 12, -5, -5}, 1, 1, InFront::Other, {20, 12, -5, -5}, false, FALSE},
        {"nothing, settings window in front", {20, 12, -5, -5}, 1, 1, InFront::Settings, {12, 12, -5, -5}, true, TRUE},
        {"Cb H is 30 and Cr H is 40", {30, 40, -5, -5}, 1, 1, InFront::Settings, {30, 30, -5, -5}, true, TRUE},
        {"planes apart, behind the main window", {1, 2, 3, 4}, 1, 0, InFront::Owner, {1, 2, 3, 4}, false, FALSE},
    };

    SetContext("FilterInit");
    host.track = {0, 0, 0, 0};
    window_updates.clear();
    TAV_CHECK_EQ(host.Init(), TRUE);
    TAV_CHECK(window_updates.empty());

    int status = 0;
    for (const Step& step : steps) {
        SetContext(step.change);
        host.track = step.before;
        host.check[CHECK_SYNC] = step.sync;
        host.check[CHECK_EDGE_FILL] = step.edge;
        const HWND front = step.front == InFront::Settings ? s.windows.settings
                           : step.front == InFront::Owner  ? s.windows.owner
                                                           : s.windows.other;
        if (!Front(front)) {
            return 1;
        }
        window_updates.clear();
        TAV_CHECK_EQ(host.Update(status++), step.result);
        CheckSliders(host.track, step.after);
        TAV_CHECK_EQ(window_updates.size(), step.window_update ? 1u : 0u);
        if (step.window_update && window_updates.size() == 1) {
            TAV_CHECK(window_updates[0].fp == &host.fp);
            CheckSliders(window_updates[0].track, step.after);
        }
    }

    // Start-up does not equalise: Cb H 9 and Cr H 5, then Cr H moved to 7, settles on 9.
    SetContext("FilterInit does not equalise");
    host.track = {9, 5, 0, 0};
    host.check = {0, 1};
    window_updates.clear();
    TAV_CHECK_EQ(host.Init(), TRUE);
    CheckSliders(host.track, {9, 5, 0, 0});
    TAV_CHECK(window_updates.empty());
    if (!Front(s.windows.settings)) {
        return 1;
    }
    host.track[TRACK_CR_H] = 7;
    TAV_CHECK_EQ(host.Update(0), TRUE);
    CheckSliders(host.track, {9, 9, 0, 0});
    return 0;
}

int RunForwardGroup(const Args& args) {
    Session s;
    if (!s.Open(args)) {
        return 1;
    }
    const auto wnd_proc = reinterpret_cast<const void*>(s.reg->func_WndProc);
    FILTER fp = *s.reg;
    int edit_handle = 0;

    struct Message {
        const char* name;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        bool forwarded;
    };
    // Key data with the top bits set and a wheel turned towards the user with Ctrl held at a
    // position left of and above the screen, so that any masking or sign change shows.
    const Message messages[] = {
        {"WM_KEYDOWN", WM_KEYDOWN, VK_RIGHT, 0x414D0003, true},
        {"WM_KEYUP", WM_KEYUP, VK_DELETE, static_cast<LPARAM>(0xC1530001u), true},
        {"WM_MOUSEWHEEL back", WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-120)), MAKELPARAM(-10, -30), true},
        {"WM_MOUSEWHEEL forward", WM_MOUSEWHEEL, MAKEWPARAM(0, 240), MAKELPARAM(64, 32), true},
        {"WM_CHAR", WM_CHAR, 'a', 0x001E0001, false},
        {"WM_SYSKEYDOWN", WM_SYSKEYDOWN, VK_MENU, 0x20380001, false},
        {"WM_SYSKEYUP", WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xE0380001u), false},
        {"WM_DEADCHAR", WM_DEADCHAR, '^', 0x001A0001, false},
        {"WM_MOUSEHWHEEL", WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(5, 5), false},
    };

    struct Target {
        const char* name;
        HWND window;
        void* editp;
        FILTER* fp;
    };
    const Target targets[] = {
        {"settings window", s.windows.settings, &edit_handle, &fp},
        {"settings window, null edit handle and record", s.windows.settings, nullptr, nullptr},
        {"window without owner", s.windows.unowned, nullptr, &fp},
    };
    int misalign = 0;
    for (const Target& t : targets) {
        for (const Message& m : messages) {
            SetContext(std::string(t.name) + ", " + m.name);
            const bool reaches_owner = m.forwarded && t.window == s.windows.settings;
            PumpMessages();
            ClearOwnerLog();
            SetInCall(true);
            const auto result = static_cast<BOOL>(CallMisaligned(
                wnd_proc, misalign += 4, reinterpret_cast<std::intptr_t>(t.window), static_cast<std::intptr_t>(m.message),
                static_cast<std::intptr_t>(m.wparam), m.lparam, reinterpret_cast<std::intptr_t>(t.editp),
                reinterpret_cast<std::intptr_t>(t.fp)));
            SetInCall(false);
            TAV_CHECK_EQ(result, FALSE);

            int during = 0;
            int count = 0;
            const OwnerMessage* log = OwnerLog(&count);
            for (int i = 0; i < count; ++i) {
                if (log[i].during_call) {
                    ++during;
                    TAV_CHECK_EQ(log[i].message, m.message);
                    TAV_CHECK_EQ(log[i].wparam, m.wparam);
                    TAV_CHECK_EQ(log[i].lparam, m.lparam);
                }
            }
            TAV_CHECK_EQ(during, reaches_owner ? 1 : 0);
            // Nothing may arrive later either, as a posted message would.
            PumpMessages();
            OwnerLog(&count);
            TAV_CHECK_EQ(count, during);
        }
    }
    return 0;
}

}  // namespace tav::wine
