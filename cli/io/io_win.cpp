// Files and standard streams for the Windows build. Paths arrive in UTF-8 and reach the
// system as UTF-16, so that names outside the ANSI code page open. Each file is opened with
// CreateFileW and handed to the C runtime as a FILE*, which the readers and writers share
// with the native build.
#include "cli/io/io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/error.h"
#include "cli/io/io_common.h"
#include "cli/io/win_text.h"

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
bool g_std_closed[3] = {false, false, false};
// Held while outputs are put in place; the control handler waits for it, so that what it says
// of them is so.
SRWLOCK g_commit_lock = SRWLOCK_INIT;
// Set under the lock once the run's outputs are in place; the run has succeeded then.
std::atomic<bool> g_run_succeeded{false};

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
    AcquireSRWLockExclusive(&g_commit_lock);
    if (g_run_succeeded.load()) {
        TerminateProcess(GetCurrentProcess(), 0);
        return TRUE;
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

// Opening a named pipe, even only to read its attributes, connects to it and uses up one of
// the server's instances; such names are never probed.
bool IsPipeName(const std::wstring& path) {
    return path.size() > 9 && (path.compare(0, 4, L"\\\\.\\") == 0 || path.compare(0, 4, L"\\\\?\\") == 0) &&
           _wcsnicmp(path.c_str() + 4, L"pipe\\", 5) == 0;
}

struct FileId {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    long long size = 0;
    long long written = 0;
};

// Wine gives a handle it inherited from the Unix side (a redirected standard stream) no
// volume, and only the newer query answers for it; where one side has no volume, the size and
// the time of the last write must agree beside the file index.
bool IdentifyHandle(HANDLE h, FileId& id) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_ID_INFO by_id{};
    if (GetFileInformationByHandle(h, &info) != 0) {
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else if (GetFileInformationByHandleEx(h, FileIdInfo, &by_id, sizeof by_id) != 0) {
        id.volume = by_id.VolumeSerialNumber;
        std::memcpy(&id.index, by_id.FileId.Identifier, sizeof id.index);
    } else {
        return false;
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0 &&
        GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) != 0) {
        id.size = standard.EndOfFile.QuadPart;
        id.written = basic.LastWriteTime.QuadPart;
    }
    return true;
}

bool SameId(const FileId& a, const FileId& b) {
    if (a.index != b.index) {
        return false;
    }
    return a.volume == b.volume || ((a.volume == 0 || b.volume == 0) && a.size == b.size && a.written == b.written);
}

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
    const bool ok = IdentifyHandle(h, id);
    CloseHandle(h);
    return ok;
}

/// The full path, for names of files not there yet: the same file whatever the spelling, as
/// far as the system's own rules of case and separators tell.
std::wstring FullPath(const std::wstring& path, bool plain = false) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return path;
    }
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(got < n ? got : 0);
    if (plain && full.compare(0, 4, L"\\\\?\\") == 0 && full.compare(4, 4, L"UNC\\") != 0) {
        full.erase(0, 4);
    }
    return full;
}

/// The folder a file would be created in: every part of the full path but the last.
std::wstring FolderOf(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    const std::size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
        return L".";
    }
    // "C:\x" lives in "C:\", not in the drive-relative "C:".
    return full.substr(0, cut == 2 && full[1] == L':' ? 3 : cut);
}

void SetStdBinary(std::FILE* f) { _setmode(_fileno(f), _O_BINARY); }

}  // namespace

void DisarmTempSlot(int slot) {
    if (slot >= 0) {
        g_temp_slots[slot].armed.store(false);
        g_temp_slots[slot].taken.store(false);
    }
}

InputFile::InputFile(const std::string& path) {
    if (path.empty()) {
        throw UsageError("INPUT is an empty name; give a file, or - for standard input");
    }
    if (path == "-") {
        if (StandardStreamClosed(0)) {
            throw Error("standard input is closed, so INPUT - has nothing to read");
        }
        file_ = stdin;
        name_ = "standard input";
        SetStdBinary(file_);
    } else {
        const std::wstring wide = Widen(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw Error("INPUT " + path + " is a folder; give a Y4M file");
        }
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
}

InputFile::~InputFile() {
    if (owned_) {
        std::fclose(file_);
    }
}

OutputFile::OutputFile(const std::string& path, const std::string& role)
    : path_(path), shown_(role == "OUTPUT" ? path : role + " " + path) {
    if (path.empty()) {
        throw UsageError(role + " is an empty name; give a file" + (role == "OUTPUT" ? ", or - for standard output" : ""));
    }
    if (path == "-") {
        if (StandardStreamClosed(1)) {
            throw Error("standard output is closed, so " + role + " " + path + " cannot be written");
        }
        shown_ = role == "OUTPUT" ? "standard output" : role + " standard output";
        file_ = stdout;
        SetStdBinary(file_);
        g_output_is_pipe.store(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE);
        Buffer();
        return;
    }
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw Error(role + " " + path + " is a folder");
    }
    // What OUTPUT is, decided before the run: a device or a pipe (NUL, CON, \\.\pipe\...) is
    // written as it is, a file that cannot be replaced is refused now rather than after the
    // last frame, and anything else is written beside it and renamed over it.
    const HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD probe_error = GetLastError();
    std::wstring dest = wide;
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(probe);
        if (type != FILE_TYPE_DISK) {
            g_output_is_pipe.store(type == FILE_TYPE_PIPE);
            file_ = OpenStream(probe, true);
            if (file_ == nullptr) {
                throw Error("cannot open " + path + ": " + std::strerror(errno));
            }
            direct_ = true;
            Buffer();
            return;
        }
        // Through a symbolic link, the file it names is replaced and the link kept, as on
        // Linux: the handle knows where the name led.
        std::wstring final_path(32768, L'\0');
        const DWORD n = GetFinalPathNameByHandleW(probe, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                  FILE_NAME_NORMALIZED);
        if (n > 0 && n < final_path.size()) {
            final_path.resize(n);
            dest = final_path;
            path_ = Narrow(final_path.c_str());
        }
        CloseHandle(probe);
    }
    const wchar_t last = wide.back();
    if (last == L'\\' || last == L'/') {
        throw Error(role + " " + path + " ends in a slash, so it names a folder, not a file");
    }
    if (probe == INVALID_HANDLE_VALUE && probe_error != ERROR_FILE_NOT_FOUND) {
        const std::wstring folder = FolderOf(wide);
        const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
        if (folder_attributes == INVALID_FILE_ATTRIBUTES) {
            throw Error(role + " " + path + ": the folder " + Narrow(folder.c_str()) + " does not exist");
        }
        if ((folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            throw Error(role + " " + path + ": " + Narrow(folder.c_str()) + " is not a folder");
        }
        throw Error(role + " " + path + ": cannot write it: " + SystemMessage(probe_error, path));
    }
    DWORD create_error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
        const std::wstring temp =
            dest + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            create_error = GetLastError();
            if (create_error == ERROR_FILE_EXISTS || create_error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            break;
        }
        // Marked for deletion from the start, so that however the process ends, even by
        // TerminateProcess, the system removes the file as it closes the process's handles.
        // Rename lifts the mark. Where a file system cannot mark, the control handler and the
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
        throw Error(role + " " + path + ": cannot create a file in the folder " + Narrow(FolderOf(dest).c_str()) +
                    ": " + SystemMessage(create_error, path));
    }
    Buffer();
}

// A Windows pipe's size is set by whoever made it, so, unlike on Linux, it is not grown here
// and a piece is the whole stream buffer.
std::size_t WritePiece(std::FILE* /*file*/) { return kStreamBuffer; }

// The temporary file stays open after Finish: closing it would delete it while it is still
// marked, and lifting the mark here would leave it behind should the process end before the
// rename. Rename lifts the mark, closes and renames, with the control handler held off.
void OutputFile::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        throw Error(WriteError(shown_));
    }
}

void OutputFile::Rename() {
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
    committed_ = true;
    if (closed != 0) {
        const std::string error = WriteError(shown_);
        DeleteFileW(temp.c_str());
        DisarmTempSlot(slot_);
        slot_ = -1;
        throw Error(error);
    }
    const bool renamed = MoveFileExW(temp.c_str(), Widen(path_).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const DWORD error = GetLastError();
    DisarmTempSlot(slot_);
    slot_ = -1;
    if (!renamed) {
        DeleteFileW(temp.c_str());
        throw Error("cannot rename the finished output to " + shown_ + ": " + SystemMessage(error, path_));
    }
}

// A second name for the old file, as on Linux: the rename then replaces only the name, and the
// old file can be given its name back. File systems without hard links (FAT) keep none.
void OutputFile::KeepOld() {
    if (temp_path_.empty()) {
        return;
    }
    const std::wstring wide = Widen(path_);
    had_old_ = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (int attempt = 0; had_old_ && attempt < 100; ++attempt) {
        const std::wstring name =
            wide + L".old-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        if (CreateHardLinkW(name.c_str(), wide.c_str(), nullptr) != 0) {
            old_path_ = Narrow(name.c_str());
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
            return;
        }
    }
}

void InstallSignalHandlers() {
    g_newline_first = StderrIsTerminal();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void HoldStopEvents() { AcquireSRWLockExclusive(&g_commit_lock); }

void MarkRunSucceeded() { g_run_succeeded.store(true); }

void OutputFile::DiscardTemp() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    RemoveFile(temp_path_);
}

void ReleaseStopEvents() { ReleaseSRWLockExclusive(&g_commit_lock); }

bool RenameOver(const std::string& from, const std::string& to) {
    return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const std::string& path) { DeleteFileW(Widen(path).c_str()); }

std::string WriteError(const std::string& name) {
    const int err = errno;
    // The C runtime turns the system's word for a pipe whose reader has gone into EINVAL; the
    // system's own code is kept per thread in _doserrno. Wine reports a write cut short by the
    // reader's end as a success with fewer bytes, which leaves no code at all.
    const unsigned long system_error = _doserrno;
    const bool pipe_gone = system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
                           system_error == ERROR_PIPE_NOT_CONNECTED ||
                           (system_error == 0 && g_output_is_pipe.load());
    return WriteErrorText(name, err, err == EPIPE || (err == EINVAL && pipe_gone));
}

namespace {

struct Resolved {
    bool exists = false;
    FileId id;
    std::wstring path;  ///< where it would be created, when it does not exist
};

Resolved Resolve(const PathArg& a) {
    Resolved r;
    if (a.path == "-") {
        r.exists = IdentifyHandle(GetStdHandle(a.stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE), r.id);
        return r;
    }
    r.exists = Identify(a.path, r.id);
    const std::wstring wide = Widen(a.path);
    if (!r.exists && !wide.empty() && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        r.path = FullPath(wide, true);
    }
    return r;
}

}  // namespace

// Only files on disk count: devices (NUL, CON) and pipes keep nothing, and Identify does not
// open named pipes.
bool SameFile(const PathArg& a, const PathArg& b) {
    const Resolved ra = Resolve(a), rb = Resolve(b);
    if (ra.exists || rb.exists) {
        return ra.exists && rb.exists && SameId(ra.id, rb.id);
    }
    return !ra.path.empty() && !rb.path.empty() &&
           CompareStringOrdinal(ra.path.c_str(), -1, rb.path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A standard handle the caller left out (a detached process, `<&-` under Wine) is given NUL,
// so that no file opened later takes the C runtime's descriptor for it, and remembered.
void GuardStandardStreams() {
    constexpr DWORD kHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const HANDLE h = GetStdHandle(kHandles[fd]);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            continue;
        }
        g_std_closed[fd] = true;
        const int null = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
}

bool StandardStreamClosed(int fd) { return fd >= 0 && fd <= 2 && g_std_closed[fd]; }

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace tav
