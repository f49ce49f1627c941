// Fakes of the three Windows calls the plug-in makes, for the native tests: a foreground
// window to return, owners to look up, and a log of everything the plug-in asked.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sdk/filter.h"

namespace tav::fake {

inline HWND Window(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

struct GetWindowCall {
    HWND window;
    UINT command;
};

struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    std::size_t get_window_calls_before;  ///< GetWindow calls made before this send
};

struct Win32 {
    HWND foreground = nullptr;
    std::map<HWND, HWND> owners;  ///< windows missing here have no owner
    int foreground_calls = 0;
    std::vector<GetWindowCall> get_window_calls;
    std::vector<SentMessage> sent;
};

/// The state the fakes read and write; tests reset it with Reset().
Win32& State();
void Reset();

/// An EXFUNC whose filter_window_update slot records each call; every other slot is null, so
/// that a call through it crashes the test.
struct RecordingExfunc {
    struct Call {
        FILTER* fp;
        int track[4];   ///< the sliders as the host would redraw them
        int synced_h;   ///< the memories at the moment of the call
        int synced_v;
    };
    EXFUNC table{};
    std::vector<Call> calls;

    RecordingExfunc();
    RecordingExfunc(const RecordingExfunc&) = delete;
    RecordingExfunc& operator=(const RecordingExfunc&) = delete;
    ~RecordingExfunc();
};

}  // namespace tav::fake
