/*
 * Gives the test groups a loaded DLL, a way to call into it at a chosen stack alignment, and real
 * windows to act on. Checks report through Fail, which prints the current context and raises a
 * counter that main reads at the end. The owner window's procedure writes to a shared log and
 * marks each entry with the in-call flag, so a test clears the log, sets the flag, makes the call
 * and clears the flag before reading. All this state is plain globals without locking, so it
 * belongs to one thread.
 */
#include "tests/wine/harness.h"

#include <cstdio>
#include <vector>

namespace tav::wine {

namespace {
std::string context;
int failures = 0;
bool in_call = false;
std::vector<OwnerMessage> owner_log;

// These messages are logged even outside a call, which is how a test notices one that was posted
// and arrives late.
bool Logged(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_DEADCHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            return true;
        default:
            return false;
    }
}

// During a call every message is logged, so an unexpected kind shows up too. The listed kinds end
// here with 0, because DefWindowProcW would act on some of them, such as turning Alt into a menu
// command.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (in_call || Logged(message)) {
        owner_log.push_back({message, wparam, lparam, in_call});
    }
    if (Logged(message)) {
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND MakeWindow(const wchar_t* cls, const wchar_t* title, DWORD style, HWND owner) {
    return CreateWindowExW(0, cls, title, style | WS_VISIBLE, 10, 10, 320, 240, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}
}  // namespace

void SetContext(const std::string& c) { context = c; }

void Fail(const char* file, int line, const std::string& what) {
    ++failures;
    std::fprintf(stderr, "%s:%d: [%s] check failed: %s\n", file, line, context.c_str(), what.c_str());
}

int FailureCount() { return failures; }

std::wstring WindowsPath(const char* unix_path) {
    // An absolute path gains the drive, so /a/b becomes Z:\a\b; a relative one only has its
    // slashes turned.
    std::wstring path = unix_path[0] == '/' ? L"Z:" : L"";
    for (const char* p = unix_path; *p != '\0'; ++p) {
        // The cast through unsigned char stops sign extension: byte 0xE3 becomes 0x00E3, not
        // 0xFFE3.
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    return path;
}

bool Plugin::Load(const std::wstring& path) {
    module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        Fail(__FILE__, __LINE__, "LoadLibrary failed, error " + std::to_string(GetLastError()));
        return false;
    }
    get_filter_table = reinterpret_cast<FILTER_DLL*(TAV_STDCALL*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    if (get_filter_table == nullptr) {
        Fail(__FILE__, __LINE__, "no export GetFilterTable");
        return false;
    }
    return true;
}

// Does nothing after a failed LoadLibraryW or a second time, since the handle is then null. If
// only the export was missing, the module is still loaded and is freed here.
void Plugin::Unload() {
    if (module != nullptr) {
        TAV_CHECK(FreeLibrary(module) != 0);
    }
    module = nullptr;
    get_filter_table = nullptr;
}

// A module handle is the address the image is mapped at, so its own PE header gives the size. The
// end is exclusive.
bool Plugin::Contains(const void* address) const {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const auto* p = static_cast<const unsigned char*>(address);
    return p >= base && p < base + nt->OptionalHeader.SizeOfImage;
}

// The C linkage name gains a leading underscore on 32-bit Windows, matching the label below.
// Saving the stack pointer in ebp lets the exit undo both the alignment and the six pushes,
// whatever misalign was.
extern "C" std::intptr_t TavCallMisaligned(const void* fn, int misalign, std::intptr_t a0, std::intptr_t a1,
                                           std::intptr_t a2, std::intptr_t a3, std::intptr_t a4,
                                           std::intptr_t a5);
// Six arguments of 4 bytes: after the pushes the stack pointer sits at (16 - 8 - misalign)
// mod 16 relative to the boundary, so the four values of misalign give all four residues.
__asm__(
    ".text\n"
    ".globl _TavCallMisaligned\n"
    "_TavCallMisaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    andl $-16, %esp\n"
    "    subl 12(%ebp), %esp\n"
    "    pushl 36(%ebp)\n"
    "    pushl 32(%ebp)\n"
    "    pushl 28(%ebp)\n"
    "    pushl 24(%ebp)\n"
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    calll *8(%ebp)\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

std::intptr_t CallMisaligned(const void* fn, int misalign, std::intptr_t a0, std::intptr_t a1, std::intptr_t a2,
                             std::intptr_t a3, std::intptr_t a4, std::intptr_t a5) {
    // Keeps only 0, 4, 8 or 12, so callers may pass a counter that grows by 4: 20 becomes 4.
    return TavCallMisaligned(fn, misalign & 12, a0, a1, a2, a3, a4, a5);
}

bool Windows::Create() {
    WNDCLASSW owner_class{};
    owner_class.lpfnWndProc = OwnerProc;
    owner_class.hInstance = GetModuleHandleW(nullptr);
    owner_class.lpszClassName = L"TavrelinTestOwner";
    WNDCLASSW plain_class{};
    plain_class.lpfnWndProc = DefWindowProcW;
    plain_class.hInstance = GetModuleHandleW(nullptr);
    plain_class.lpszClassName = L"TavrelinTestPlain";
    const auto registered = [](const WNDCLASSW& c) {
        // The classes are never unregistered, so a second Create in the same process finds them
        // already there, and that counts as success.
        return RegisterClassW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    };
    if (!registered(owner_class) || !registered(plain_class)) {
        Fail(__FILE__, __LINE__, "RegisterClass failed");
        return false;
    }
    owner = MakeWindow(L"TavrelinTestOwner", L"main window", WS_OVERLAPPEDWINDOW, nullptr);
    // For a popup window the parent argument sets the owner, which GW_OWNER reports below.
    settings = MakeWindow(L"TavrelinTestPlain", L"Tavrelin", WS_POPUP | WS_CAPTION | WS_SYSMENU, owner);
    other = MakeWindow(L"TavrelinTestPlain", L"another program", WS_OVERLAPPEDWINDOW, nullptr);
    unowned = MakeWindow(L"TavrelinTestPlain", L"no owner", WS_POPUP | WS_CAPTION, nullptr);
    if (owner == nullptr || settings == nullptr || other == nullptr || unowned == nullptr) {
        Fail(__FILE__, __LINE__, "CreateWindowEx failed");
        return false;
    }
    PumpMessages();
    TAV_CHECK(GetWindow(settings, GW_OWNER) == owner);
    TAV_CHECK(GetWindow(unowned, GW_OWNER) == nullptr);
    return GetWindow(settings, GW_OWNER) == owner;
}

void Windows::Destroy() {
    // Owned before owner: destroying the owner first would take the settings window with it and
    // leave a stale handle. Null entries come from a Create that stopped early.
    for (HWND w : {unowned, other, settings, owner}) {
        if (w != nullptr) {
            DestroyWindow(w);
        }
    }
    PumpMessages();
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool BringToFront(HWND window) {
    SetForegroundWindow(window);
    // Waits about two seconds at most (400 times 5 ms), pumping each time because activation sends
    // messages to this thread's windows.
    for (int i = 0; i < 400; ++i) {
        PumpMessages();
        if (GetForegroundWindow() == window) {
            return true;
        }
        Sleep(5);
    }
    return false;
}

void ClearOwnerLog() { owner_log.clear(); }

// The pointer is good only until the log next grows or is cleared.
const OwnerMessage* OwnerLog(int* count) {
    *count = static_cast<int>(owner_log.size());
    return owner_log.data();
}

void SetInCall(bool value) { in_call = value; }

}  // namespace tav::wine
