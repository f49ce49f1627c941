/*
 * Replaces the Windows calls with functions that log their use in one shared state and answer from
 * what a test put there. Window updates go through a function table instead, to the
 * RecordingExfunc alive at the time. Reset clears the shared state but not that recorder.
 */
#include "tests/host/fake_win32.h"

#include "host/plugin.h"

namespace tav::fake {

namespace {
Win32 state;
RecordingExfunc* recording = nullptr;

BOOL TAV_CDECL RecordWindowUpdate(FILTER* fp) {
    RecordingExfunc::Call call{fp, {}, synced_h, synced_v};
    for (int i = 0; i < 4; ++i) {
        call.track[i] = fp->track[i];
    }
    recording->calls.push_back(call);
    return TRUE;
}
}  // namespace

Win32& State() { return state; }
void Reset() { state = Win32{}; }

RecordingExfunc::RecordingExfunc() {
    table.filter_window_update = RecordWindowUpdate;
    // The callback gets no recorder argument and finds the latest one here, so keep one alive at a
    // time.
    recording = this;
}
RecordingExfunc::~RecordingExfunc() { recording = nullptr; }

}  // namespace tav::fake

HWND GetForegroundWindow() {
    ++tav::fake::state.foreground_calls;
    return tav::fake::state.foreground;
}

HWND GetWindow(HWND window, UINT command) {
    auto& s = tav::fake::state;
    s.get_window_calls.push_back({window, command});
    if (command != GW_OWNER) {
        return nullptr;
    }
    const auto it = s.owners.find(window);
    return it != s.owners.end() ? it->second : nullptr;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto& s = tav::fake::state;
    s.sent.push_back({window, message, wparam, lparam, s.get_window_calls.size()});
    return 1;  // whatever the owner answers, the plug-in ignores it
}
