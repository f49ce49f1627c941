// The Windows test host's small harness: checks that count failures, the built DLL loaded as
// the host loads it, calls into it with the stack as badly aligned as the host may leave it,
// and real windows to own, stack and bring to the front.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/filter.h"

namespace tav::wine {

/// What the current checks are about; printed with every failure.
void SetContext(const std::string& context);
void Fail(const char* file, int line, const std::string& what);
int FailureCount();

template <typename A, typename B>
void CheckEq(const char* file, int line, const char* a_text, const char* b_text, const A& a, const B& b) {
    if (!(a == b)) {
        Fail(file, line,
             std::string(a_text) + " == " + b_text + " (" + std::to_string(static_cast<long long>(a)) +
                 " vs " + std::to_string(static_cast<long long>(b)) + ")");
    }
}

#define TAV_CHECK(cond) ((cond) ? (void)0 : ::tav::wine::Fail(__FILE__, __LINE__, #cond))
#define TAV_CHECK_EQ(a, b) ::tav::wine::CheckEq(__FILE__, __LINE__, #a, #b, (a), (b))

/// The command line's Unix path as a Windows path on Wine's Z: drive.
std::wstring WindowsPath(const char* unix_path);

/// The built DLL, loaded by LoadLibrary; every group loads it afresh.
struct Plugin {
    HMODULE module = nullptr;
    FILTER_DLL*(TAV_STDCALL* get_filter_table)() = nullptr;

    /// False, with a failure recorded, when the DLL or its export is missing.
    bool Load(const std::wstring& path);
    void Unload();
    bool Contains(const void* address) const;
};

/// Calls a __cdecl callback with up to six arguments (the unused ones are ignored by the
/// callee) with the stack pointer `misalign` bytes below a 16-byte boundary at the call: 0,
/// 4, 8 and 12 are all alignments the host may leave, since it promises only 4.
std::intptr_t CallMisaligned(const void* fn, int misalign, std::intptr_t a0 = 0, std::intptr_t a1 = 0,
                             std::intptr_t a2 = 0, std::intptr_t a3 = 0, std::intptr_t a4 = 0, std::intptr_t a5 = 0);

/// A main window, the settings window it owns, and an unrelated window to put in front.
/// The owner logs the key and wheel messages it receives.
struct Windows {
    HWND owner = nullptr;
    HWND settings = nullptr;
    HWND other = nullptr;
    HWND unowned = nullptr;  ///< a settings-like window with no owner

    bool Create();
    void Destroy();
};

/// Brings a window to the front and waits until the system reports it as the foreground
/// window; false if it never does.
bool BringToFront(HWND window);

/// Delivers whatever is queued for this thread's windows.
void PumpMessages();

/// Messages the owner window received, with whether a call into the plug-in was running.
struct OwnerMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    bool during_call;
};
void ClearOwnerLog();
const OwnerMessage* OwnerLog(int* count);
void SetInCall(bool in_call);

}  // namespace tav::wine
