/*
 * Opens the input and the outputs, with buffers fitted to pipes, and replaces an output file only
 * once it is complete. A regular output is written to a temporary file in the destination's
 * folder; Finish closes it, Rename puts it in place, and the destructor removes it if that never
 * happened. Temporary paths are also kept in a small global table, from which the signal handler
 * removes them. GuardStandardStreams has to run before files are opened, and InstallSignalHandlers
 * before an interruption is to be cleaned up. CommitBoth replaces two files together and tries to
 * take back the first if the second fails.
 */
#include "cli/io.h"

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

#include "cli/media.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace tav {

namespace {

// Temporary files a signal handler must remove. Paths are copied in before a slot is armed
// and the slot disarmed before it is reused, so the handler never reads a path being written.
struct TempSlot {
    // Claims the slot for one output; `armed` separately tells the handler that both paths are
    // complete.
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    // Fixed arrays, because the handler must not allocate or touch a std::string that may be
    // changing.
    char temp[4096];
    char shown[4096];
};
// Shared by the outputs and the signal handler. An output that finds no free slot still works, but
// a signal then leaves its temporary file behind.
TempSlot g_temp_slots[4];
bool g_newline_first = false;

int ArmTempSlot(const std::string& temp, const std::string& shown) {
    // The comparison leaves room for the closing zero byte, so the longest path that fits has 4095
    // characters. A longer one gives -1, the same as a full table.
    if (temp.size() >= sizeof g_temp_slots[0].temp || shown.size() >= sizeof g_temp_slots[0].shown) {
        return -1;
    }
    for (std::size_t i = 0; i < std::size(g_temp_slots); ++i) {
        // The exchange tests and claims in one step, so two threads cannot get the same slot.
        if (!g_temp_slots[i].taken.exchange(true)) {
            std::memcpy(g_temp_slots[i].temp, temp.c_str(), temp.size() + 1);
            std::memcpy(g_temp_slots[i].shown, shown.c_str(), shown.size() + 1);
            // Set last, after both copies, so that a handler that sees it set finds whole strings.
            g_temp_slots[i].armed.store(true);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Takes the -1 of an output without a slot and does nothing. `armed` is cleared first: once
// `taken` is clear another output may overwrite the paths.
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
    // The result is taken only to quiet the compiler; a failed write to standard error has nowhere
    // to be reported.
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
    // Chooses the punctuation: with one armed slot the line reads "interrupted by SIGINT; out.y4m
    // left as it was", further names follow after commas, and with none the line just ends.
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
    // Gives the status shells use for death by a signal, 130 for SIGINT (2). _exit skips
    // destructors and stream flushing, which must not run inside a handler.
    _exit(128 + sig);
}

// Reads errno, so it has to be called before anything else can change it.
std::string SystemError(const std::string& what, const std::string& name) {
    return what + " " + name + ": " + std::strerror(errno);
}

void InstallStopHandler(int sig) {
#if defined(_WIN32)
    std::signal(sig, OnStopSignal);
#else
    struct sigaction old {};
    // A signal the parent set to be ignored, as nohup does with SIGHUP, stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction act {};
    act.sa_handler = OnStopSignal;
    sigemptyset(&act.sa_mask);
    // The other stop signals wait while the handler runs, so a second one cannot interrupt it and
    // mix two messages.
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    sigaddset(&act.sa_mask, SIGHUP);
    sigaction(sig, &act, nullptr);
#endif
}

#if !defined(_WIN32)
// Marks which of descriptors 0 to 2 were closed at the start. GuardStandardStreams puts /dev/null
// in their place, so afterwards only this table can tell.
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
                // The rest of the name must be a whole number: "/dev/fd/3x" names no descriptor
                // here.
                if (ec != std::errc() || ptr != last) {
                    fd = -1;
                }
                break;
            }
        }
    }
    struct stat by_path {}, by_fd {};
    // Device and inode must match, which shows that the name and the descriptor lead to the same
    // file. A closed descriptor fails in stat or fstat, and a negative one is turned away before
    // either call.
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
    // The limit ends the walk on links that form a loop.
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            break;
        }
        // A relative target counts from the link's own folder: /a/link pointing to b/c gives
        // /a/b/c.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path full = fs::absolute(p, ec);
    if (ec) {
        return p.string();
    }
    // Resolves the part of the path that exists and tidies the rest, so a file not created yet
    // still gets a comparable path.
    const fs::path canonical = fs::weakly_canonical(full, ec);
    return ec ? full.lexically_normal().string() : canonical.string();
}

/// Holds off SIGINT, SIGTERM and SIGHUP while several renames must all happen or none.
class StopSignalsHeld {
public:
    // Blocks the signals for the calling thread only. They are not lost: one that arrives
    // meanwhile stays pending.
    StopSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    // Puts back the earlier mask rather than unblocking, so a signal that was blocked before stays
    // blocked. A pending one is delivered at this point, when the renames are over.
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t old_;
};
#else
// Holds off nothing on Windows; it lets CommitBoth read the same on both platforms.
class StopSignalsHeld {
public:
    StopSignalsHeld() {}
};
#endif

// 1 MiB, the size of the stream buffers and the size asked for pipes.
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
        // Asked again instead of assumed, since the system may refuse the new size or round it up.
        size = fcntl(fd, F_GETPIPE_SZ);
    }
    return size > 0 ? static_cast<std::size_t>(size) : 0;
#else
    return 0;
#endif
}

void SetBinary([[maybe_unused]] std::FILE* f) {
#if defined(_WIN32)
    // In text mode Windows would change line-end bytes and so damage picture data.
    _setmode(_fileno(f), _O_BINARY);
#endif
}

}  // namespace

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
        SetBinary(file_);
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            throw Error(SystemError("cannot open", path));
        }
        // Only a file opened here is closed by the destructor; standard input is left open.
        owned_ = true;
        name_ = path;
    }
    struct stat st {};
    if (fstat(fileno(file_), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // A constructor that throws gets no destructor call, so the file has to be closed
            // here.
            if (owned_) {
                std::fclose(file_);
            }
            throw Error("INPUT " + name_ + " is a folder; give a Y4M or PNG file");
        }
        if (S_ISREG(st.st_mode)) {
            // The size is known for regular files only, including one redirected to standard
            // input. For a pipe or device the member keeps its initial value.
            size_ = static_cast<long long>(st.st_size);
        }
    }
    EnlargePipe(fileno(file_));
    // setvbuf must come before the first read from the stream.
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
}

InputFile::~InputFile() {
    if (owned_) {
        std::fclose(file_);
    }
}

// Settles on one of three ways to write: standard output as it stands, an open descriptor or
// device written directly (`direct_`), or a temporary file that Rename later puts in place. An
// empty `temp_path_` is how the other methods recognise the first two. Messages name the file by
// `shown_`, which keeps the name the user gave even when `path_` is resolved further.
OutputFile::OutputFile(const std::string& path, const std::string& role)
    : path_(path), shown_(role == "OUTPUT" ? path : role + " " + path) {
    if (path.empty()) {
        throw UsageError(role + " is an empty name; give a file" + (role == "OUTPUT" ? ", or - for standard output" : ""));
    }
#if !defined(_WIN32)
    // A name such as /dev/stdout that leads to descriptor 1 is handled like "-".
    const int open_fd = path == "-" ? 1 : OpenDescriptorOf(path);
#else
    const int open_fd = path == "-" ? 1 : -1;
#endif
    if (open_fd == 1) {
        if (StandardStreamClosed(1)) {
            throw Error("standard output is closed, so " + role + " " + path + " cannot be written");
        }
        shown_ = role == "OUTPUT" ? "standard output" : role + " standard output";
        file_ = stdout;
        SetBinary(file_);
        Buffer();
        return;
    }
#if !defined(_WIN32)
    if (open_fd >= 0) {
        if (open_fd <= 2 && StandardStreamClosed(open_fd)) {
            throw Error(role + " " + path + " is a closed standard stream");
        }
        // A duplicate, so that closing this stream leaves the caller's descriptor open.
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
#endif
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
    if (path.back() == '/'
#if defined(_WIN32)
        || path.back() == '\\'
#endif
    ) {
        throw Error(role + " " + path + " ends in a slash, so it names a folder, not a file");
    }
#if !defined(_WIN32)
    // Through a symbolic link, the file it names is replaced, and the link kept.
    path_ = ResolvedPath(path);
    const std::string& dest = path_;
    const std::string folder = std::filesystem::path(dest).parent_path().string();
    struct stat folder_st {};
    // The folder is checked first, so that a missing one is named plainly instead of surfacing as
    // a failure to create the temporary file.
    if (stat(folder.c_str(), &folder_st) != 0) {
        throw Error(errno == ENOENT ? role + " " + path + ": the folder " + folder + " does not exist"
                                    : SystemError(role + " " + path + ": cannot reach the folder", folder));
    }
    if (!S_ISDIR(folder_st.st_mode)) {
        throw Error(role + " " + path + ": " + folder + " is not a folder");
    }
#else
    const std::string& dest = path;
#endif
#if defined(_WIN32)
    for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
        temp_path_ = dest + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        // _O_EXCL makes creation fail when the name is taken; the loop then tries the next number.
        // Another error would only repeat, so it ends the loop.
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
    // mkstemp writes the chosen name over the six X's, so it needs a writable array with a closing
    // zero byte. The name extends the destination's own path, which keeps both in one folder and
    // lets rename replace the file in one step.
    std::vector<char> name(dest.begin(), dest.end());
    const std::string suffix = ".tmp-XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw Error(SystemError(role + " " + path + ": cannot create a file in the folder", folder));
    }
    temp_path_ = name.data();
    // The slot carries the resolved temporary path for removal, but the name as the user gave it
    // for the message.
    slot_ = ArmTempSlot(temp_path_, path);
    // mkstemp makes the file private. A file being replaced keeps its permission bits, so a
    // private result stays private; a new one gets the mode a plain create would give it.
    struct stat old {};
    mode_t mode = 0;
    if (stat(dest.c_str(), &old) == 0) {
        mode = old.st_mode & 0777;
    } else {
        // umask can be read only by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the new file gets 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        // The destructor does not run after a throw here, so the temporary file and its slot are
        // given up by hand.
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
    // Write hands over at most this much at a time. A pipe that stays at 64 KB gives pieces of
    // 65536 bytes; a larger pipe, or no pipe at all, gives 1 MiB.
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
    // Must precede the first write, which is why each path through the constructor ends by calling
    // Buffer. The stream keeps using the array, so `buffer_` may be freed only after the stream is
    // closed.
    std::setvbuf(file_, buffer, _IOFBF, piece_);
}

// Follows the three ways of writing: a direct stream is closed, standard output is only flushed,
// and a temporary file that was not committed is closed and removed. Finish leaves `file_` null
// after closing it, so it is not closed twice.
OutputFile::~OutputFile() {
    if (direct_) {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        return;
    }
    if (temp_path_.empty()) {
        if (file_ != nullptr) {
            std::fflush(file_);
        }
        return;
    }
    if (!committed_) {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        std::remove(temp_path_.c_str());
    }
    DropOld();
    DisarmTempSlot(slot_);
}

void OutputFile::Write(const void* data, std::size_t size) {
    if (!WriteInPieces(file_, data, size, piece_)) {
        throw Error(WriteError(shown_));
    }
}

void OutputFile::Finish() {
    // A repeated call does nothing, so Commit may follow an earlier Finish.
    if (finished_) {
        return;
    }
    finished_ = true;
    // The flush brings out errors still waiting in the buffer, and ferror recalls one from an
    // earlier write.
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        throw Error(WriteError(shown_));
    }
    if (temp_path_.empty()) {
        return;
    }
    // Closing can report a write error that came late, so its result counts before the file is
    // renamed. After this `file_` is null and Write must not be called.
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        throw Error(WriteError(shown_));
    }
}

void OutputFile::Rename() {
    if (temp_path_.empty()) {
        committed_ = true;
        return;
    }
#if defined(_WIN32)
    const bool renamed = MoveFileExA(temp_path_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool renamed = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
#endif
    // Set even when the rename failed, because the temporary file is dealt with here and the
    // destructor should leave it alone.
    committed_ = true;
    DisarmTempSlot(slot_);
    // The slot may soon belong to another output; forgetting its number stops the destructor from
    // disarming that one.
    slot_ = -1;
    if (!renamed) {
        // remove can change errno, so the rename's own error is kept for the message.
        const int err = errno;
        std::remove(temp_path_.c_str());
        errno = err;
        throw Error(SystemError("cannot rename the finished output to", shown_));
    }
}

void OutputFile::Commit() {
    Finish();
    Rename();
}

void OutputFile::KeepOld() {
    if (temp_path_.empty()) {
        return;
    }
    struct stat st {};
    // Tells Restore whether there was a file to give back.
    had_old_ = stat(path_.c_str(), &st) == 0;
#if !defined(_WIN32)
    // A second name for the old file: the rename then replaces only the name, and the old
    // file can be given its name back.
    for (int attempt = 0; had_old_ && attempt < 100; ++attempt) {
        const std::string name = path_ + ".old-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        // link fails when the name exists, so it never overwrites a file; the loop then tries the
        // next number.
        if (link(path_.c_str(), name.c_str()) == 0) {
            old_path_ = name;
            return;
        }
        // Another error, for instance on a file system without hard links, will not go away with a
        // new name. `old_path_` stays empty, and Restore reports that the file was replaced.
        if (errno != EEXIST) {
            return;
        }
    }
#endif
}

// Undoes a completed Rename as far as it can and returns the clause CommitBoth adds to its error
// message, worded for what really happened.
std::string OutputFile::Restore() {
    if (!had_old_) {
        // With no earlier file, undoing the rename means removing the new one.
        std::remove(path_.c_str());
        return "so " + shown_ + " was not written either";
    }
    if (!old_path_.empty() && std::rename(old_path_.c_str(), path_.c_str()) == 0) {
        old_path_.clear();
        return shown_ + " left as it was";
    }
    if (!old_path_.empty()) {
        // The old file could not get its name back. Its path is cleared so that DropOld does not
        // delete the only copy, and the message tells the user where it is.
        const std::string kept = old_path_;
        old_path_.clear();
        return shown_ + " is new; the old one is kept as " + kept;
    }
    return shown_ + " was replaced all the same";
}

void OutputFile::DropOld() {
    if (!old_path_.empty()) {
        std::remove(old_path_.c_str());
        old_path_.clear();
    }
}

void OutputFile::CommitBoth(OutputFile& first, OutputFile& second) {
    // Both files are flushed and closed before either is renamed, so a full disk shows up while
    // both old files are still in place.
    first.Finish();
    second.Finish();
    // Lives to the end of the function, so a stop signal cannot fall between the two renames and
    // leave one file new and the other old.
    const StopSignalsHeld held;
    first.KeepOld();
    try {
        first.Rename();
    } catch (...) {
        // The old file still has its own name, so only the extra one is dropped; the second output
        // has not been renamed.
        first.DropOld();
        throw;
    }
    try {
        second.Rename();
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + "; " + first.Restore());
    }
    first.DropOld();
}

void InstallSignalHandlers() {
    // Found out once here, so that the handler only has to read a flag.
    g_newline_first = StderrIsTerminal();
#if !defined(_WIN32)
    // With these two ignored, a write to a closed pipe or past the file size limit fails with an
    // error instead of ending the program. WriteError can then explain it, and destructors can
    // remove temporary files.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    InstallStopHandler(SIGHUP);
#endif
    InstallStopHandler(SIGINT);
    InstallStopHandler(SIGTERM);
}

// Stops at the first short write and leaves errno for WriteError. With 150000 bytes and a piece of
// 65536 it writes 65536, 65536 and 18928. A piece of 0 means all at once, and a size of 0 succeeds
// without writing.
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
    // Saved first, since building the text allocates memory and may change errno.
    const int err = errno;
    std::string text = "cannot write " + name + ": " + std::strerror(err);
#if !defined(_WIN32)
    if (err == EPIPE) {
        text += " (the program reading it quit before the end)";
    }
#endif
    return text;
}

#if defined(_WIN32)
bool SameFile(const PathArg& pa, const PathArg& pb) {
    const std::string& a = pa.path;
    const std::string& b = pb.path;
    if (a == "-" || b == "-") {
        return false;
    }
    char fa[_MAX_PATH], fb[_MAX_PATH];
    // Relative names are made absolute before the comparison, which ignores case as Windows file
    // names do. If either fails, the names are compared as given.
    if (_fullpath(fa, a.c_str(), sizeof fa) == nullptr || _fullpath(fb, b.c_str(), sizeof fb) == nullptr) {
        return a == b;
    }
    return _stricmp(fa, fb) == 0;
}

void GuardStandardStreams() {}

bool StandardStreamClosed(int) { return false; }
#else
namespace {

struct Resolved {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool character_device = false;
    bool socket = false;
    std::string path;  ///< where it would be created, when it does not exist
};

// For "-" the descriptor in `stream` is examined, so a file redirected to standard input or output
// is recognised as the same file given by name.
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
    // A file that exists cannot be the same as one not there yet.
    if (ra.exists != rb.exists) {
        return false;
    }
    if (ra.exists) {
        // A socket that is both standard input and output (inetd, socat) carries each way apart.
        const bool two_ways = ra.socket && a.stream != b.stream;
        // Equal device and inode catch hard and symbolic links as well as equal names. Character
        // devices are exempt: a terminal or /dev/null may be both input and output.
        return ra.dev == rb.dev && ra.ino == rb.ino && !ra.character_device && !two_ways;
    }
    // Neither exists yet, so the places where they would be created are compared. A closed
    // standard stream has an empty path and matches nothing.
    return !ra.path.empty() && ra.path == rb.path;
}

// A closed descriptor from 0 to 2 would be given to the next file opened, and error messages could
// then end up inside an output. Filling the gaps with /dev/null prevents that, provided this runs
// before files are opened.
void GuardStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            g_std_closed[fd] = true;
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // open returns the lowest free number, which is normally `fd` itself, as the lower
            // ones are already filled; dup2 covers the other case.
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

bool StandardStreamClosed(int fd) { return fd >= 0 && fd <= 2 && g_std_closed[fd]; }
#endif

// Makes bytes from an input fit for a message: control and non-ASCII bytes become escapes, so they
// cannot disturb the terminal. `limit` counts input bytes, so the text can be up to four times as
// long, plus the dots that mark a cut.
std::string Printable(const std::string& bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Unsigned, so that bytes from 0x80 up give valid indexes into the hex digits.
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            // Doubled, so that a backslash in the input cannot be mistaken for one of these
            // escapes.
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    const char hex[] = "0123456789abcdef";
                    out += "\\x";
                    // The high half comes first: byte 0x1b gives digits 1 and 11, written as \x1b.
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
        }
    }
    return bytes.size() > limit ? out + "..." : out;
}

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace tav
