#include "cli/io.h"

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
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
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
        std::remove(temp_path_.c_str());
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

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace tav
