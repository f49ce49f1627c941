#include "cli/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "cli/media.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tav {

namespace {

// Temporary files a signal handler must remove. Paths are copied in before a slot is armed
// and the slot disarmed before it is reused, so the handler never reads a path being written.
struct TempSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    char temp[4096];
    char shown[4096];
};
TempSlot g_temp_slots[4];
bool g_newline_first = false;

int ArmTempSlot(const std::string& temp, const std::string& shown) {
    if (temp.size() >= sizeof g_temp_slots[0].temp || shown.size() >= sizeof g_temp_slots[0].shown) {
        return -1;
    }
    for (std::size_t i = 0; i < std::size(g_temp_slots); ++i) {
        if (!g_temp_slots[i].taken.exchange(true)) {
            std::memcpy(g_temp_slots[i].temp, temp.c_str(), temp.size() + 1);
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

void Say(const char* s) {
#if defined(_WIN32)
    _write(2, s, static_cast<unsigned>(std::strlen(s)));
#else
    const ssize_t ignored = write(STDERR_FILENO, s, std::strlen(s));
    static_cast<void>(ignored);
#endif
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#if !defined(_WIN32)
        case SIGHUP: return "SIGHUP";
#endif
        default: return "a signal";
    }
}

// Only async-signal-safe calls: unlink, write, _exit.
extern "C" void OnStopSignal(int sig) {
    Say(g_newline_first ? "\ntavrelin: interrupted by " : "tavrelin: interrupted by ");
    Say(SignalName(sig));
    bool first = true;
    for (TempSlot& slot : g_temp_slots) {
        if (slot.armed.load()) {
#if defined(_WIN32)
            _unlink(slot.temp);
#else
            unlink(slot.temp);
#endif
            Say(first ? "; " : ", ");
            Say(slot.shown);
            first = false;
        }
    }
    Say(first ? "\n" : " left as it was\n");
    _exit(128 + sig);
}

std::string SystemError(const std::string& what, const std::string& name) {
    return what + " " + name + ": " + std::strerror(errno);
}

void InstallStopHandler(int sig) {
#if defined(_WIN32)
    std::signal(sig, OnStopSignal);
#else
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction act {};
    act.sa_handler = OnStopSignal;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    sigaddset(&act.sa_mask, SIGHUP);
    sigaction(sig, &act, nullptr);
#endif
}

constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

/// Grows a pipe to the stream buffer's size, so that each write or read moves that much at
/// once rather than the 64 KB a pipe holds by default; returns the pipe's size, or 0 when `fd`
/// is no pipe. A pipe that cannot grow (a user over the system's allowance) stays as it was.
std::size_t EnlargePipe([[maybe_unused]] int fd) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return 0;
    }
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && static_cast<std::size_t>(size) < kStreamBuffer) {
        fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kStreamBuffer));
        size = fcntl(fd, F_GETPIPE_SZ);
    }
    return size > 0 ? static_cast<std::size_t>(size) : 0;
#else
    return 0;
#endif
}

void SetBinary([[maybe_unused]] std::FILE* f) {
#if defined(_WIN32)
    _setmode(_fileno(f), _O_BINARY);
#endif
}

}  // namespace

InputFile::InputFile(const std::string& path) {
    if (path == "-") {
        file_ = stdin;
        name_ = "standard input";
        SetBinary(file_);
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            throw Error(SystemError("cannot open", path));
        }
        owned_ = true;
        name_ = path;
    }
    struct stat st {};
    if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
        size_ = static_cast<long long>(st.st_size);
    }
    EnlargePipe(fileno(file_));
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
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
        Buffer();
        return;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: renaming a file over it
        // would replace the device itself.
        if (S_ISDIR(st.st_mode)) {
            throw Error("OUTPUT " + path + " is a folder");
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            throw Error(SystemError("cannot open", path));
        }
        direct_ = true;
        Buffer();
        return;
    }
#if !defined(_WIN32)
    // Through a symbolic link, the file it names is replaced, and the link kept.
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
        if (!ec) {
            path_ = target.string();
        }
    }
    const std::string& dest = path_;
#else
    const std::string& dest = path;
#endif
#if defined(_WIN32)
    for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
        temp_path_ = dest + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        const int fd = _open(temp_path_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            file_ = _fdopen(fd, "wb");
            slot_ = ArmTempSlot(temp_path_, dest);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (file_ == nullptr) {
        throw Error(SystemError("cannot create a temporary file beside", dest));
    }
#else
    std::vector<char> name(dest.begin(), dest.end());
    const std::string suffix = ".tmp-XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw Error(SystemError("cannot create a temporary file beside", dest));
    }
    temp_path_ = name.data();
    slot_ = ArmTempSlot(temp_path_, dest);
    // mkstemp makes the file private; give it the mode a plain create would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        std::remove(temp_path_.c_str());
        DisarmTempSlot(slot_);
        throw Error(SystemError("cannot open", temp_path_));
    }
#endif
    Buffer();
}

// Into a pipe, one write of a whole frame would wait for the reader to take every part of
// it; writes no larger than the pipe hand over at once, and the buffer sees that they are.
// The buffer is given, not sized: without one, the C library picks its own (4 KB for a pipe)
// and writes around it anything larger in one go.
void OutputFile::Buffer() {
    const std::size_t pipe = EnlargePipe(fileno(file_));
    piece_ = pipe != 0 ? std::min(pipe, kStreamBuffer) : kStreamBuffer;
    char* buffer = nullptr;
    if (file_ == stdout) {
        // Standard output outlives this object, and so must its buffer: it is flushed at exit.
        static char stdout_buffer[kStreamBuffer];
        buffer = stdout_buffer;
    } else {
        buffer_.reset(new char[piece_]);
        buffer = buffer_.get();
    }
    std::setvbuf(file_, buffer, _IOFBF, piece_);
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
        std::remove(temp_path_.c_str());
    }
    DisarmTempSlot(slot_);
}

void OutputFile::Write(const void* data, std::size_t size) {
    if (!WriteInPieces(file_, data, size, piece_)) {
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
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        std::remove(temp_path_.c_str());
        committed_ = true;
        throw Error(WriteError(shown));
    }
#if defined(_WIN32)
    const bool renamed = MoveFileExA(temp_path_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool renamed = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
#endif
    committed_ = true;
    DisarmTempSlot(slot_);
    slot_ = -1;
    if (!renamed) {
        std::remove(temp_path_.c_str());
        throw Error(SystemError("cannot rename the finished output to", path_));
    }
}

void InstallSignalHandlers() {
    g_newline_first = StderrIsTerminal();
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    InstallStopHandler(SIGHUP);
#endif
    InstallStopHandler(SIGINT);
    InstallStopHandler(SIGTERM);
}

bool WriteInPieces(std::FILE* file, const void* data, std::size_t size, std::size_t piece) {
    const auto* p = static_cast<const char*>(data);
    const std::size_t step = piece != 0 ? piece : size;
    while (size != 0) {
        const std::size_t n = std::min(size, step);
        if (std::fwrite(p, 1, n, file) != n) {
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

std::string WriteError(const std::string& name) {
    const int err = errno;
    std::string text = "cannot write " + name + ": " + std::strerror(err);
#if !defined(_WIN32)
    if (err == EPIPE) {
        text += " (the program reading it quit before the end)";
    }
#endif
    return text;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") {
        return false;
    }
#if defined(_WIN32)
    char fa[_MAX_PATH], fb[_MAX_PATH];
    if (_fullpath(fa, a.c_str(), sizeof fa) == nullptr || _fullpath(fb, b.c_str(), sizeof fb) == nullptr) {
        return a == b;
    }
    return _stricmp(fa, fb) == 0;
#else
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

std::string ReadAll(std::FILE* file, const std::string& name) {
    std::string data;
    char chunk[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        data.append(chunk, n);
    }
    if (std::ferror(file)) {
        throw Error(SystemError("cannot read", name));
    }
    return data;
}

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace tav
