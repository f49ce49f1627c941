// Delivers a console control event (Ctrl+C, Ctrl+Break, the console closing) to a running
// program the way the console does on Windows: a new thread in that process at CtrlRoutine,
// with the event as its argument. Wine's console passes on Ctrl+C only, so the tests of the
// other events need this.
// Usage: console_event.exe PID c|break|close
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_event PID c|break|close\n");
        return 2;
    }
    DWORD event = 0;
    if (std::wcscmp(argv[2], L"c") == 0) {
        event = CTRL_C_EVENT;
    } else if (std::wcscmp(argv[2], L"break") == 0) {
        event = CTRL_BREAK_EVENT;
    } else if (std::wcscmp(argv[2], L"close") == 0) {
        event = CTRL_CLOSE_EVENT;
    } else {
        std::fprintf(stderr, "console_event: unknown event\n");
        return 2;
    }
    const DWORD pid = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
    HMODULE base = GetModuleHandleW(L"kernelbase.dll");
    FARPROC routine = base != nullptr ? GetProcAddress(base, "CtrlRoutine") : nullptr;
    if (routine == nullptr) {
        routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    }
    if (routine == nullptr) {
        std::fprintf(stderr, "console_event: this system exports no CtrlRoutine\n");
        return 1;
    }
    const HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                           PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                                       FALSE, pid);
    if (process == nullptr) {
        std::fprintf(stderr, "console_event: cannot open process %lu (error %lu)\n", pid, GetLastError());
        return 1;
    }
    // Both programs map kernelbase at the same address, as every process of a session does.
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(
                                                                      reinterpret_cast<void*>(routine)),
                                             reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "console_event: cannot start a thread in process %lu (error %lu)\n", pid,
                     GetLastError());
        return 1;
    }
    WaitForSingleObject(process, 30000);
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
