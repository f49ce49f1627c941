// Files and standard streams for the Windows build. Paths arrive in UTF-8 and reach the
// system as UTF-16, so that names outside the ANSI code page open. Each file is opened with
// CreateFileW and handed to the C runtime as a FILE*, which the readers and writers share
// with the native build.
#include "cli/io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/media.h"
#include "cli/win_text.h"

namespace tav {

namespace {

// Temporary files the console control handler must remove. It runs on a thread of its own
// while the others go on, so paths are copied in before a slot is armed and the slot is
// disarmed before it is reused.
struct TempSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    wchar_t temp[4096];
    char shown[4096];
};
TempSlot g_temp_slots[4];
bool g_newline_first = false;
std::atomic<bool> g_output_is_pipe{false};

int ArmTempSlot(const std::wstring& temp, const std::string& shown) {
    if (temp.size() >= std::size(g_temp_slots[0].temp) || shown.size() >= sizeof g_temp_slots[0].shown) {
        return -1;
    }
    for (std::size_t i = 0; i < std::size(g_temp_slots); ++i) {
        if (!g_temp_slots[i].taken.exchange(true)) {
            std::wmemcpy(g_temp_slots[i].temp, temp.c_str(), temp.size() + 1);
            std::memcpy(g_temp_slots[i].shown, shown.c_str(), shown.size() + 1);
            g_temp_slots[i].armed.store(true);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void DisarmTempSlot(int slot) {
    if (slot >= 0) {
        g_temp_slots[slot].armed.store(false);
        g_temp_slots[slot].taken.store(false);
    }
}

// Straight to the handle: the C runtime's stream may be locked by a thread that is stopped
// mid-write.
void Say(const char* s) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), s, static_cast<DWORD>(std::strlen(s)), &written, nullptr);
}

struct StopEvent {
    DWORD type;
    const char* text;
    UINT exit_code;
};

// The exit codes follow the Linux build's 128 + the signal, with the C runtime's numbers
// (SIGINT 2, SIGBREAK 21); a closed console is what a hang-up is on Linux (SIGHUP, 1).
constexpr StopEvent kStopEvents[] = {
    {CTRL_C_EVENT, "interrupted by Ctrl+C", 130},
    {CTRL_BREAK_EVENT, "interrupted by Ctrl+Break", 149},
    {CTRL_CLOSE_EVENT, "interrupted: the console was closed", 129},
};

// A file opened with FILE_SHARE_DELETE can be deleted while this process still holds it; it
// is gone when the process ends, which TerminateProcess does at once, without running the
// exit code of the C runtime or of any DLL, whose locks a stopped thread may hold.
BOOL WINAPI OnConsoleControl(DWORD type) {
    const StopEvent* event = nullptr;
    for (const StopEvent& e : kStopEvents) {
        if (e.type == type) {
            event = &e;
        }
    }
    if (event == nullptr) {
        return FALSE;
    }
    Say(g_newline_first ? "\ntavrelin: " : "tavrelin: ");
    Say(event->text);
    bool first = true;
    for (TempSlot& slot : g_temp_slots) {
        if (slot.armed.load()) {
            DeleteFileW(slot.temp);
            Say(first ? "; " : ", ");
            Say(slot.shown);
            first = false;
        }
    }
    Say(first ? "\n" : " left as it was\n");
    TerminateProcess(GetCurrentProcess(), event->exit_code);
    return TRUE;
}

std::string LastError(const std::string& what, const std::string& name) {
    return what + " " + name + ": " + SystemMessage(GetLastError(), name);
}

/// Hands a handle to the C runtime; on failure the handle is closed.
std::FILE* OpenStream(HANDLE handle, bool write) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, write ? "wb" : "rb");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

void SetBinary(std::FILE* f) { _setmode(_fileno(f), _O_BINARY); }

// Opening a named pipe, even only to read its attributes, connects to it and uses up one of
// the server's instances; such names are never probed.
bool IsPipeName(const std::wstring& path) {
    return path.size() > 9 && (path.compare(0, 4, L"\\\\.\\") == 0 || path.compare(0, 4, L"\\\\?\\") == 0) &&
           _wcsnicmp(path.c_str() + 4, L"pipe\\", 5) == 0;
}

struct FileId {
    DWORD volume;
    DWORD high;
    DWORD low;
};

/// The volume and file index of an existing file, through every link. Only names the system
/// describes without opening them are opened: under Wine a FIFO is not, and opening one, even
/// for a moment, would count as its reader.
bool Identify(const std::string& path, FileId& id) {
    const std::wstring wide = Widen(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (wide.empty() || IsPipeName(wide) || GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
        return false;
    }
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return ok;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
    if (path == "-") {
        file_ = stdin;
        name_ = "standard input";
        SetBinary(file_);
    } else {
        const HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            throw Error(LastError("cannot open", path));
        }
        file_ = OpenStream(h, false);
        if (file_ == nullptr) {
            throw Error("cannot open " + path + ": " + std::strerror(errno));
        }
        owned_ = true;
        name_ = path;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
    LARGE_INTEGER size{};
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) != 0) {
        size_ = static_cast<long long>(size.QuadPart);
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

InputFile::~InputFile() {
    if (owned_) {
        std::fclose(file_);
    }
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        file_ = stdout;
        SetBinary(file_);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        g_output_is_pipe.store(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE);
        return;
    }
    if (path.empty()) {
        throw Error("OUTPUT is an empty name");
    }
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw Error("OUTPUT " + path + " is a folder");
    }
    // What OUTPUT is, decided before the run: a device or a pipe (NUL, CON, \\.\pipe\...) is
    // written as it is, a file that cannot be replaced is refused now rather than after the
    // last frame, and anything else is written beside it and renamed over it.
    const HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(probe);
        if (type != FILE_TYPE_DISK) {
            g_output_is_pipe.store(type == FILE_TYPE_PIPE);
            file_ = OpenStream(probe, true);
            if (file_ == nullptr) {
                throw Error("cannot open " + path + ": " + std::strerror(errno));
            }
            direct_ = true;
            std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
            return;
        }
        CloseHandle(probe);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        throw Error(LastError("cannot write OUTPUT", path));
    }
    for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
        const std::wstring temp =
            wide + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
                continue;
            }
            break;
        }
        // Marked for deletion from the start, so that however the process ends, even by
        // TerminateProcess, the system removes the file as it closes the process's handles.
        // Commit lifts the mark. Where a file system cannot mark, the control handler and the
        // destructor still remove the file.
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
        temp_path_ = Narrow(temp.c_str());
        slot_ = ArmTempSlot(temp, path);
        file_ = OpenStream(h, true);
        if (file_ == nullptr) {
            DeleteFileW(temp.c_str());
            DisarmTempSlot(slot_);
            throw Error("cannot open " + temp_path_ + ": " + std::strerror(errno));
        }
    }
    if (file_ == nullptr) {
        throw Error(LastError("cannot create a temporary file beside", path));
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

OutputFile::~OutputFile() {
    if (direct_) {
        std::fclose(file_);
        return;
    }
    if (temp_path_.empty()) {
        if (file_ != nullptr) {
            std::fflush(file_);
        }
        return;
    }
    if (!committed_) {
        std::fclose(file_);
        DeleteFileW(Widen(temp_path_).c_str());
    }
    DisarmTempSlot(slot_);
}

void OutputFile::Write(const void* data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
        throw Error(WriteError(path_ == "-" ? std::string("standard output") : path_));
    }
}

void OutputFile::Commit() {
    const std::string shown = path_ == "-" ? std::string("standard output") : path_;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        throw Error(WriteError(shown));
    }
    if (temp_path_.empty()) {
        committed_ = true;
        return;
    }
    const std::wstring temp = Widen(temp_path_);
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
    // Where the file could not be marked, lifting the mark fails as well and changes nothing.
    FILE_DISPOSITION_INFO keep{FALSE};
    SetFileInformationByHandle(h, FileDispositionInfo, &keep, sizeof keep);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        const std::string error = WriteError(shown);
        DeleteFileW(temp.c_str());
        committed_ = true;
        throw Error(error);
    }
    const bool renamed = MoveFileExW(temp.c_str(), Widen(path_).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const DWORD error = GetLastError();
    committed_ = true;
    DisarmTempSlot(slot_);
    slot_ = -1;
    if (!renamed) {
        DeleteFileW(temp.c_str());
        throw Error("cannot rename the finished output to " + path_ + ": " + SystemMessage(error, path_));
    }
}

void InstallSignalHandlers() {
    g_newline_first = StderrIsTerminal();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::string WriteError(const std::string& name) {
    const int err = errno;
    // The C runtime turns the system's word for a pipe whose reader has gone into EINVAL; the
    // system's own code is kept per thread in _doserrno. Wine reports a write cut short by the
    // reader's end as a success with fewer bytes, which leaves no code at all.
    const unsigned long system_error = _doserrno;
    const bool pipe_gone = system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
                           system_error == ERROR_PIPE_NOT_CONNECTED ||
                           (system_error == 0 && g_output_is_pipe.load());
    if (err == EPIPE || (err == EINVAL && pipe_gone)) {
        return "cannot write " + name + ": Broken pipe (the program reading it quit before the end)";
    }
    return "cannot write " + name + ": " + std::strerror(err);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") {
        return false;
    }
    FileId ia{}, ib{};
    if (!Identify(a, ia) || !Identify(b, ib)) {
        return false;
    }
    return ia.volume == ib.volume && ia.high == ib.high && ia.low == ib.low;
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace tav
