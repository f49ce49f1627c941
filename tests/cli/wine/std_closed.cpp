// Runs a program with one standard handle left out, as a service or a detached process may be
// started, and returns its exit status. The shell cannot do it under Wine: a stream it closes
// still reaches the program as a handle.
// Usage: std_closed.exe in|out|err PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The quoting CommandLineToArgvW undoes: backslashes are doubled only before a quote.
std::wstring Quoted(const wchar_t* arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t* p = arg; *p != L'\0'; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(*p == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += *p;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: std_closed in|out|err PROGRAM [ARGS...]\n");
        return 2;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (std::wcscmp(argv[1], L"in") == 0) {
        si.hStdInput = nullptr;
    } else if (std::wcscmp(argv[1], L"out") == 0) {
        si.hStdOutput = nullptr;
    } else if (std::wcscmp(argv[1], L"err") == 0) {
        si.hStdError = nullptr;
    } else {
        std::fprintf(stderr, "std_closed: in, out or err\n");
        return 2;
    }
    std::wstring command;
    for (int i = 2; i < argc; ++i) {
        command += (i == 2 ? L"" : L" ") + Quoted(argv[i]);
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "std_closed: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
