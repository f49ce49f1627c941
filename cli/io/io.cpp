#include "cli/io/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <pthread.h>
#include <unistd.h>

#include "cli/error.h"
#include "cli/io/io_common.h"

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

void Say(const char* s) {
    const ssize_t ignored = write(STDERR_FILENO, s, std::strlen(s));
    static_cast<void>(ignored);
}

// Signals that end the program unless handled, sent to it from outside: each removes the
// temporary files and says so. Real-time signals, whose numbers are known only at run time,
// are added where the handlers are installed.
constexpr int kStopSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};
// Faults of the program itself: the files are removed and the program dies of the signal, so
// that a core dump and the status still tell what happened.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Set with stop signals held once the run's outputs are in place: the run has succeeded.
std::atomic<bool> g_run_succeeded{false};

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kStopSignals) {
        sigaddset(&set, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigaddset(&set, sig);
    }
    return set;
}

void SaySignal(int sig) {
    switch (sig) {
        case SIGINT: Say("SIGINT"); return;
        case SIGTERM: Say("SIGTERM"); return;
        case SIGHUP: Say("SIGHUP"); return;
        case SIGQUIT: Say("SIGQUIT"); return;
        case SIGUSR1: Say("SIGUSR1"); return;
        case SIGUSR2: Say("SIGUSR2"); return;
        case SIGALRM: Say("SIGALRM"); return;
        default: break;
    }
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    auto n = static_cast<unsigned>(sig);
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    Say("signal ");
    Say(p);
}

// Only async-signal-safe calls: unlink, write, _exit.
extern "C" void OnStopSignal(int sig) {
    if (g_run_succeeded.load()) {
        _exit(0);
    }
    Say(g_newline_first ? "\ntavrelin: interrupted by " : "tavrelin: interrupted by ");
    SaySignal(sig);
    bool first = true;
    for (TempSlot& slot : g_temp_slots) {
        if (slot.armed.load()) {
            if (slot.temp[0] != '\0') {
                unlink(slot.temp);
            }
            Say(first ? "; " : ", ");
            Say(slot.shown);
            first = false;
        }
    }
    Say(first ? "\n" : " left as it was\n");
    _exit(128 + sig);
}

// The handler was reset on entry (SA_RESETHAND); the signal raised again is held until it
// returns, then ends the program as it would have without the handler.
extern "C" void OnCrashSignal(int sig) {
    for (TempSlot& slot : g_temp_slots) {
        if (slot.armed.load() && slot.temp[0] != '\0') {
            unlink(slot.temp);
        }
    }
    raise(sig);
}

std::string SystemError(const std::string& what, const std::string& name) {
    return what + " " + name + ": " + std::strerror(errno);
}

void InstallStopHandler(int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction act {};
    act.sa_handler = OnStopSignal;
    act.sa_mask = StopSignalSet();
    sigaction(sig, &act, nullptr);
}

// Only where nothing else handles the fault: a sanitizer's own report comes first.
void InstallCrashHandler(int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction act {};
    act.sa_handler = OnCrashSignal;
    act.sa_flags = SA_RESETHAND;
    act.sa_mask = StopSignalSet();
    sigaction(sig, &act, nullptr);
}

/// The name under /proc by which an unnamed file is given a name: linking the descriptor
/// itself (AT_EMPTY_PATH) takes a privilege, linking through /proc does not.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// Gives the open unnamed file `fd` the name `path`; 0, or the reason it could not.
int LinkUnnamed(int fd, const char* path) {
    return linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

/// Puts the unnamed file `fd` at `path`, replacing what is there; 0, or the reason it could not.
int PlaceUnnamed(int fd, const std::string& path) {
    const int err = LinkUnnamed(fd, path.c_str());
    if (err != EEXIST) {
        return err;
    }
    // A link never replaces a file, so the file gets a name of its own beside it first, which
    // the rename then moves over the old one at once. Stop signals are held across the two
    // calls: only SIGKILL (or a crash) between them can leave that name behind.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const int linked = LinkUnnamed(fd, name.c_str());
        if (linked == EEXIST) {
            continue;
        }
        if (linked != 0) {
            return linked;
        }
        if (std::rename(name.c_str(), path.c_str()) == 0) {
            return 0;
        }
        const int renamed = errno;
        unlink(name.c_str());
        return renamed;
    }
    return EEXIST;
}

/// Whether a failed open with O_TMPFILE means the file system (or the kernel) has no unnamed
/// files, rather than that the folder cannot be written.
bool UnnamedRefused(int err) { return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL; }

bool g_std_closed[3] = {false, false, false};

/// The descriptor a name such as /dev/stdout or /dev/fd/3 stands for, when it is open and the
/// name leads to it; else -1. Such a name is written in place: opening it again would
/// truncate what the caller's `>>` set up to append to.
int OpenDescriptorOf(const std::string& path) {
    int fd = -1;
    if (path == "/dev/stdin") {
        fd = 0;
    } else if (path == "/dev/stdout") {
        fd = 1;
    } else if (path == "/dev/stderr") {
        fd = 2;
    } else {
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                          "/proc/" + std::to_string(getpid()) + "/fd/"}) {
            if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
                const char* first = path.data() + prefix.size();
                const char* last = path.data() + path.size();
                const auto [ptr, ec] = std::from_chars(first, last, fd);
                if (ec != std::errc() || ptr != last) {
                    fd = -1;
                }
                break;
            }
        }
    }
    struct stat by_path {}, by_fd {};
    if (fd < 0 || stat(path.c_str(), &by_path) != 0 || fstat(fd, &by_fd) != 0 || by_path.st_dev != by_fd.st_dev ||
        by_path.st_ino != by_fd.st_ino) {
        return -1;
    }
    return fd;
}

/// Where a file would be written: symbolic links followed, also to a file not there yet, and
/// the path made absolute.
std::string ResolvedPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            break;
        }
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path full = fs::absolute(p, ec);
    if (ec) {
        return p.string();
    }
    const fs::path canonical = fs::weakly_canonical(full, ec);
    return ec ? full.lexically_normal().string() : canonical.string();
}

sigset_t g_held_old;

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
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            throw Error(SystemError("cannot open", path));
        }
        owned_ = true;
        name_ = path;
    }
    struct stat st {};
    if (fstat(fileno(file_), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (owned_) {
                std::fclose(file_);
            }
            throw Error("INPUT " + name_ + " is a folder; give a Y4M or PNG file");
        }
        if (S_ISREG(st.st_mode)) {
            size_ = static_cast<long long>(st.st_size);
        }
    }
    EnlargePipe(fileno(file_));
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
    const int open_fd = path == "-" ? 1 : OpenDescriptorOf(path);
    if (open_fd == 1) {
        if (StandardStreamClosed(1)) {
            throw Error("standard output is closed, so " + role + " " + path + " cannot be written");
        }
        shown_ = role == "OUTPUT" ? "standard output" : role + " standard output";
        file_ = stdout;
        Buffer();
        return;
    }
    if (open_fd >= 0) {
        if (open_fd <= 2 && StandardStreamClosed(open_fd)) {
            throw Error(role + " " + path + " is a closed standard stream");
        }
        const int fd = dup(open_fd);
        file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file_ == nullptr) {
            if (fd >= 0) {
                close(fd);
            }
            throw Error(SystemError("cannot write to", path));
        }
        direct_ = true;
        Buffer();
        return;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: renaming a file over it
        // would replace the device itself.
        if (S_ISDIR(st.st_mode)) {
            throw Error(role + " " + path + " is a folder");
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            throw Error(SystemError("cannot open", path));
        }
        direct_ = true;
        Buffer();
        return;
    }
    if (path.back() == '/') {
        throw Error(role + " " + path + " ends in a slash, so it names a folder, not a file");
    }
    // Through a symbolic link, the file it names is replaced, and the link kept.
    path_ = ResolvedPath(path);
    const std::string& dest = path_;
    const std::string folder = std::filesystem::path(dest).parent_path().string();
    struct stat folder_st {};
    if (stat(folder.c_str(), &folder_st) != 0) {
        throw Error(errno == ENOENT ? role + " " + path + ": the folder " + folder + " does not exist"
                                    : SystemError(role + " " + path + ": cannot reach the folder", folder));
    }
    if (!S_ISDIR(folder_st.st_mode)) {
        throw Error(role + " " + path + ": " + folder + " is not a folder");
    }
    struct stat old {};
    const bool replacing = stat(dest.c_str(), &old) == 0;
    // Unnamed until Rename, so that the system drops it however the process ends. The mode,
    // under the umask as for a plain create, is that of a new file.
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    struct stat by_proc {};
    if (fd >= 0 && stat(ProcName(fd).c_str(), &by_proc) != 0) {
        close(fd);  // without /proc it could not be given its name at the end
        fd = -1;
        errno = EOPNOTSUPP;
    }
    if (fd >= 0) {
        unnamed_ = true;
        slot_ = ArmTempSlot("", path);
    } else if (!UnnamedRefused(errno)) {
        throw Error(SystemError(role + " " + path + ": cannot create a file in the folder", folder));
    } else {
        // Held until the handlers know the name, so that no stop between leaves the file.
        HoldStopEvents();
        std::vector<char> name(dest.begin(), dest.end());
        const std::string suffix = ".tmp-XXXXXX";
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0) {
            const int err = errno;
            ReleaseStopEvents();
            errno = err;
            throw Error(SystemError(role + " " + path + ": cannot create a file in the folder", folder));
        }
        temp_path_ = name.data();
        slot_ = ArmTempSlot(temp_path_, path);
        ReleaseStopEvents();
        // mkstemp makes the file private; a new one gets the mode a plain create would give it.
        if (!replacing) {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
    }
    // A file being replaced keeps its permission bits, so a private result stays private.
    if (replacing) {
        fchmod(fd, old.st_mode & 0777);
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        if (!temp_path_.empty()) {
            std::remove(temp_path_.c_str());
        }
        DisarmTempSlot(slot_);
        throw Error(SystemError("cannot open a temporary file for", shown_));
    }
    Buffer();
}

// Into a pipe, one write of a whole frame would wait for the reader to take every part of
// it; writes no larger than the pipe hand over at once.
std::size_t WritePiece(std::FILE* file) {
    const std::size_t pipe = EnlargePipe(fileno(file));
    return pipe != 0 ? std::min(pipe, kStreamBuffer) : kStreamBuffer;
}

void OutputFile::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        throw Error(WriteError(shown_));
    }
    if (temp_path_.empty() && !unnamed_) {
        return;
    }
    if (unnamed_) {
        // Each close of a descriptor reports a write-back error (NFS), so the stream is closed
        // as for a named file while a second descriptor keeps the file alive until its link.
        link_fd_ = fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0);
        if (link_fd_ < 0) {
            throw Error(SystemError("cannot keep the finished output for", shown_));
        }
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        throw Error(WriteError(shown_));
    }
}

void OutputFile::Rename() {
    if (temp_path_.empty() && !unnamed_) {
        committed_ = true;
        return;
    }
    if (unnamed_) {
        const int err = PlaceUnnamed(link_fd_, path_);
        close(link_fd_);
        link_fd_ = -1;
        committed_ = true;
        DisarmTempSlot(slot_);
        slot_ = -1;
        if (err != 0) {
            errno = err;
            throw Error(SystemError("cannot rename the finished output to", shown_));
        }
        return;
    }
    const bool renamed = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
    committed_ = true;
    DisarmTempSlot(slot_);
    slot_ = -1;
    if (!renamed) {
        const int err = errno;
        std::remove(temp_path_.c_str());
        errno = err;
        throw Error(SystemError("cannot rename the finished output to", shown_));
    }
}

void OutputFile::DiscardTemp() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (link_fd_ >= 0) {
        close(link_fd_);
        link_fd_ = -1;
    }
    if (!temp_path_.empty()) {
        RemoveFile(temp_path_);
    }
}

void OutputFile::KeepOld() {
    if (temp_path_.empty() && !unnamed_) {
        return;
    }
    struct stat st {};
    had_old_ = stat(path_.c_str(), &st) == 0;
    // A second name for the old file: the rename then replaces only the name, and the old
    // file can be given its name back.
    for (int attempt = 0; had_old_ && attempt < 100; ++attempt) {
        const std::string name = path_ + ".old-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (link(path_.c_str(), name.c_str()) == 0) {
            old_path_ = name;
            return;
        }
        if (errno != EEXIST) {
            return;
        }
    }
}

void InstallSignalHandlers() {
    g_newline_first = StderrIsTerminal();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (const int sig : kStopSignals) {
        InstallStopHandler(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        InstallStopHandler(sig);
    }
    for (const int sig : kCrashSignals) {
        InstallCrashHandler(sig);
    }
}

void HoldStopEvents() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &g_held_old);
}

void ReleaseStopEvents() { pthread_sigmask(SIG_SETMASK, &g_held_old, nullptr); }

void MarkRunSucceeded() { g_run_succeeded.store(true); }

bool RenameOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

std::string WriteError(const std::string& name) {
    const int err = errno;
    return WriteErrorText(name, err, err == EPIPE);
}

namespace {

struct Resolved {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool character_device = false;
    bool socket = false;
    std::string path;  ///< where it would be created, when it does not exist
};

Resolved Resolve(const PathArg& a) {
    Resolved r;
    struct stat found {};
    if (a.path == "-" ? fstat(a.stream, &found) == 0 : stat(a.path.c_str(), &found) == 0) {
        r.exists = true;
        r.dev = found.st_dev;
        r.ino = found.st_ino;
        r.character_device = S_ISCHR(found.st_mode);
        r.socket = S_ISSOCK(found.st_mode);
    } else if (a.path != "-") {
        r.path = ResolvedPath(a.path);
    }
    return r;
}

}  // namespace

bool SameFile(const PathArg& a, const PathArg& b) {
    const Resolved ra = Resolve(a), rb = Resolve(b);
    if (ra.exists != rb.exists) {
        return false;
    }
    if (ra.exists) {
        // A socket that is both standard input and output (inetd, socat) carries each way apart.
        const bool two_ways = ra.socket && a.stream != b.stream;
        return ra.dev == rb.dev && ra.ino == rb.ino && !ra.character_device && !two_ways;
    }
    return !ra.path.empty() && ra.path == rb.path;
}

void GuardStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            g_std_closed[fd] = true;
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

bool StandardStreamClosed(int fd) { return fd >= 0 && fd <= 2 && g_std_closed[fd]; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace tav
