// Faults in the middle of a run: the reader of the output quits, the disk fills, the user
// presses Ctrl+C. Each must end with a message and a non-zero exit, never a silent death, and
// must leave a file OUTPUT as it was before the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/cli/support.h"

namespace tav::test {
namespace {

// Larger than the output's 1 MB buffer and a pipe's 64 KB, so that writes happen mid-run.
constexpr int kSide = 256;
constexpr int kFrames = 24;

const std::string& Clip() {
    static const std::string clip =
        MakeY4m("YUV4MPEG2 W256 H256 F25:1 C444", kSide, kSide, 8, kFrames, 7);
    return clip;
}

struct Child {
    pid_t pid = -1;
};

constexpr int kClosed = -2;

struct SpawnSetup {
    int stdin_fd = -1;             ///< -1: /dev/null, kClosed: closed
    int stdout_fd = -1;            ///< -1: /dev/null, kClosed: closed
    std::string stderr_path;
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t data_limit = RLIM_INFINITY;
    rlim_t address_space_limit = RLIM_INFINITY;  ///< as `ulimit -v` sets it
    rlim_t process_limit = RLIM_INFINITY;        ///< processes and threads of the user
    bool as_nobody = false;  ///< when run as root, which no process limit holds back
    std::string program;     ///< the program to run; empty: the one built
    bool ignore_sigint = false;    ///< as a shell leaves it for a background job
    int umask_bits = -1;           ///< -1: inherited
};

/// Starts tavrelin with exactly these streams, limits and signal dispositions.
Child Spawn(const std::vector<std::string>& args, const SpawnSetup& setup) {
    std::vector<std::string> argv_store = {setup.program.empty() ? std::string(TAV_CLI_PATH) : setup.program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        const int null_out = open("/dev/null", O_WRONLY);
        dup2(setup.stdin_fd >= 0 ? setup.stdin_fd : null_in, STDIN_FILENO);
        dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : null_out, STDOUT_FILENO);
        const int err = open(setup.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        for (int fd = 3; fd < 256; ++fd) {
            close(fd);
        }
        if (setup.stdin_fd == kClosed) {
            close(STDIN_FILENO);
        }
        if (setup.stdout_fd == kClosed) {
            close(STDOUT_FILENO);
        }
        if (setup.umask_bits >= 0) {
            umask(static_cast<mode_t>(setup.umask_bits));
        }
        // What tavrelin does about these signals must be its own doing, not inherited.
        for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
            std::signal(sig, SIG_DFL);
        }
        if (setup.ignore_sigint) {
            std::signal(SIGINT, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const rlimit fsize{setup.file_size_limit, setup.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &fsize);
        const rlimit data{setup.data_limit, setup.data_limit};
        setrlimit(RLIMIT_DATA, &data);
        const rlimit address_space{setup.address_space_limit, setup.address_space_limit};
        setrlimit(RLIMIT_AS, &address_space);
        if (setup.process_limit != RLIM_INFINITY) {
            const rlimit processes{setup.process_limit, setup.process_limit};
            setrlimit(RLIMIT_NPROC, &processes);
        }
        if (setup.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return {pid};
}

struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
};

Outcome Wait(const Child& child) {
    int raw = 0;
    waitpid(child.pid, &raw, 0);
    Outcome o;
    o.exited = WIFEXITED(raw);
    o.status = o.exited ? WEXITSTATUS(raw) : -1;
    o.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return o;
}

/// As Wait, but a run that has not ended after `seconds` is killed and reported as hung.
Outcome WaitWithin(const Child& child, int seconds, bool& hung) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int raw = 0;
    hung = false;
    while (waitpid(child.pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            kill(child.pid, SIGKILL);
            return Wait(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Outcome o;
    o.exited = WIFEXITED(raw);
    o.status = o.exited ? WEXITSTATUS(raw) : -1;
    o.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return o;
}

/// Writes all of data to fd, giving up quietly when the reader has gone.
void Feed(int fd, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0) {
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { old_pipe_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, old_pipe_); }

private:
    void (*old_pipe_)(int) = SIG_DFL;
};

struct WriteFault {
    const char* name;
    enum { kPipeClosed, kFileSizeLimit, kDiskFull } kind;
    bool old_output;                 ///< a file OUTPUT exists before the run
    std::vector<const char*> message;
};

TEST_F(Faults, WriteFaultsEndWithAMessageAndLeaveTheOutputAlone) {
    const WriteFault cases[] = {
        {"the program reading the output quits", WriteFault::kPipeClosed, false,
         {"cannot write", "Broken pipe", "quit before the end"}},
        {"file size limit, no old output", WriteFault::kFileSizeLimit, false, {"cannot write", "File too large"}},
        {"file size limit, old output", WriteFault::kFileSizeLimit, true, {"cannot write", "File too large"}},
        {"full disk on standard output", WriteFault::kDiskFull, false, {"cannot write", "No space left on device"}},
    };
    for (const WriteFault& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir logs;
        ScratchDir dir;
        const std::string in = logs.Path("in.y4m");
        WriteFile(in, Clip());
        const std::string out = dir.Path("out.y4m");
        if (c.old_output) {
            WriteFile(out, "an older file that must survive");
        }
        const std::vector<std::string> before = dir.List();

        SpawnSetup setup;
        setup.stderr_path = logs.Path("err");
        std::vector<std::string> args = {"apply", "--threads", "4", "--cb", "5,-6", "--cr", "7,-3", in};
        int pipe_fds[2] = {-1, -1};
        int full = -1;
        if (c.kind == WriteFault::kPipeClosed) {
            ASSERT_EQ(pipe(pipe_fds), 0);
            setup.stdout_fd = pipe_fds[1];
            args.push_back("-");
        } else if (c.kind == WriteFault::kDiskFull) {
            full = open("/dev/full", O_WRONLY);
            if (full < 0) {
                GTEST_SKIP() << "no /dev/full";
            }
            setup.stdout_fd = full;
            args.push_back("-");
        } else {
            setup.file_size_limit = 100000;
            args.push_back(out);
        }
        const Child child = Spawn(args, setup);
        if (pipe_fds[0] >= 0) {
            close(pipe_fds[1]);
            // As `head -c 1000` does: take a little, then go away.
            char head[1000];
            std::size_t got = 0;
            while (got < sizeof head) {
                const ssize_t n = read(pipe_fds[0], head + got, sizeof head - got);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            EXPECT_EQ(got, sizeof head);
            close(pipe_fds[0]);
        }
        if (full >= 0) {
            close(full);
        }
        const Outcome o = Wait(child);
        const std::string err = ReadFile(logs.Path("err"));
        EXPECT_TRUE(o.exited) << "killed by signal " << o.signal << "; stderr: " << err;
        EXPECT_EQ(o.status, 1) << err;
        for (const char* part : c.message) {
            EXPECT_NE(err.find(part), std::string::npos) << "stderr lacks \"" << part << "\": " << err;
        }
        EXPECT_EQ(dir.List(), before) << "files were added or removed";
        if (c.old_output) {
            EXPECT_EQ(ReadFile(out), "an older file that must survive");
        }
    }
}

/// The name of the temporary output file in dir, once it holds some data, or "".
std::string WrittenTempFile(const ScratchDir& dir) {
    for (const std::string& name : dir.List()) {
        struct stat st {};
        if (name.find(".tmp-") != std::string::npos && stat(dir.Path(name).c_str(), &st) == 0 && st.st_size > 0) {
            return name;
        }
    }
    return "";
}

/// The size of a file in `dir` that the process holds open, named or not, once it holds some
/// data; else 0.
long long BytesHeldOpenIn(pid_t pid, const ScratchDir& dir) {
    namespace fs = std::filesystem;
    const std::string prefix = dir.Path("");
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        struct stat st {};
        if (!link_ec && target.compare(0, prefix.size(), prefix) == 0 && stat(it->path().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_size > 0) {
            return static_cast<long long>(st.st_size);
        }
    }
    return 0;
}

/// A folder on a file system that refuses unnamed files (O_TMPFILE): a FUSE view (bindfs) of
/// a scratch folder. Mounting it takes root, /dev/fuse and bindfs; `Missing` says which lacks.
class FolderWithoutUnnamedFiles {
public:
    FolderWithoutUnnamedFiles() {
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            missing_ = "mounting a FUSE file system needs root and /dev/fuse";
            return;
        }
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
            missing_ = "bindfs is not installed";
            return;
        }
        mounted_ = std::system(("bindfs " + backing_.Path("") + " " + view_.Path("") + " 2>/dev/null").c_str()) == 0;
        if (!mounted_) {
            missing_ = "bindfs could not mount";
            return;
        }
        const int fd = open(view_.Path("").c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd >= 0) {
            close(fd);
            missing_ = "this bindfs gives unnamed files";
        }
    }
    ~FolderWithoutUnnamedFiles() {
        if (mounted_ && std::system(("fusermount3 -u " + view_.Path("") + " 2>/dev/null").c_str()) != 0) {
            std::system(("umount " + view_.Path("")).c_str());
        }
    }
    FolderWithoutUnnamedFiles(const FolderWithoutUnnamedFiles&) = delete;
    FolderWithoutUnnamedFiles& operator=(const FolderWithoutUnnamedFiles&) = delete;

    const ScratchDir& Dir() const { return view_; }
    const std::string& Missing() const { return missing_; }

private:
    ScratchDir backing_;
    ScratchDir view_;
    bool mounted_ = false;
    std::string missing_;
};

struct SignalCase {
    int sig;
    const char* name;
    bool old_output;
    bool crash = false;  ///< a fault of the program's own: it dies of the signal, saying nothing
};

/// Stops runs writing into `dir` mid-way by each signal: nothing new may be left in the folder
/// and an old OUTPUT keeps its content. `named` tells which temporary file to expect while the
/// run goes on: one with a name, which SIGKILL leaves behind and so is not sent, or none to be
/// seen in the folder, for which SIGKILL is tried too.
void StopRunsMidWay(const ScratchDir& dir, bool named) {
    const SignalCase cases[] = {
        {SIGINT, "SIGINT", false},   {SIGINT, "SIGINT", true},   {SIGTERM, "SIGTERM", false},
        {SIGTERM, "SIGTERM", true},  {SIGHUP, "SIGHUP", true},   {SIGQUIT, "SIGQUIT", true},
        {SIGUSR1, "SIGUSR1", true},  {SIGUSR2, "SIGUSR2", false}, {SIGALRM, "SIGALRM", true},
        {SIGKILL, "SIGKILL", true},  {SIGKILL, "SIGKILL", false}, {SIGABRT, "SIGABRT", true, true},
#if !defined(__SANITIZE_ADDRESS__)
        {SIGSEGV, "SIGSEGV", true, true},  // else AddressSanitizer reports it, and has the last word
#endif
    };
    for (const SignalCase& c : cases) {
        if (named && c.sig == SIGKILL) {
            continue;  // a named file is beyond help there: that is why files are unnamed
        }
        SCOPED_TRACE(std::string(c.name) + (c.old_output ? ", old output" : ", no old output"));
        ScratchDir logs;
        const std::string out = dir.Path("out.y4m");
        std::remove(out.c_str());
        if (c.old_output) {
            WriteFile(out, "an older file that must survive");
        }
        const std::vector<std::string> before = dir.List();

        int in_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        SpawnSetup setup;
        setup.stdin_fd = in_pipe[0];
        setup.stderr_path = logs.Path("err");
        const Child child = Spawn({"apply", "--threads", "2", "--cb", "4,0", "-", out}, setup);
        close(in_pipe[0]);
        // The whole clip, then the input stays open: the run is stopped in the middle.
        std::thread feeder([&] { Feed(in_pipe[1], Clip()); });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (BytesHeldOpenIn(child.pid, dir) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(BytesHeldOpenIn(child.pid, dir), 0) << "the run never wrote its temporary file";
        if (named) {
            EXPECT_NE(WrittenTempFile(dir), "") << "no named temporary file";
        } else {
            EXPECT_EQ(dir.List(), before) << "the temporary file has a name before the run ends";
        }
        kill(child.pid, c.sig);
        const Outcome o = Wait(child);
        close(in_pipe[1]);
        feeder.join();

        const std::string err = ReadFile(logs.Path("err"));
        if (c.sig == SIGKILL || c.crash) {
            EXPECT_EQ(o.signal, c.sig) << err;
        } else {
            EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
            EXPECT_EQ(o.status, 128 + c.sig) << err;
            EXPECT_NE(err.find(std::string("interrupted by ") + c.name), std::string::npos) << err;
            EXPECT_NE(err.find("out.y4m left as it was"), std::string::npos) << err;
        }
        EXPECT_EQ(dir.List(), before) << "files were added or removed";
        if (c.old_output) {
            EXPECT_EQ(ReadFile(out), "an older file that must survive");
        }
    }
}

TEST_F(Faults, AStopSignalMidRunLeavesNothingBehindAndTheOutputAlone) {
    ScratchDir dir;
    StopRunsMidWay(dir, false);
}

TEST_F(Faults, WhereFilesCannotBeUnnamedAStopSignalStillLeavesNothingBehind) {
    const FolderWithoutUnnamedFiles folder;
    if (!folder.Missing().empty()) {
        GTEST_SKIP() << "no file system without unnamed files here: " << folder.Missing();
    }
    StopRunsMidWay(folder.Dir(), true);
}

TEST_F(Faults, AnInterruptAroundTheCommitGivesTheNewFileAndZeroOrTheOldFileAnd130) {
    ScratchDir dir;
    const std::string in = dir.Path("in.y4m"), out = dir.Path("out.y4m"), fresh = dir.Path("fresh.y4m");
    WriteFile(in, MakeY4m("YUV4MPEG2 W64 H64 F25:1 C444", 64, 64, 8, 6, 5));
    const std::vector<std::string> args = {"apply", "--threads", "2", "--cb", "4,0", in, out};
    SpawnSetup setup;
    setup.stderr_path = dir.Path("err");
    std::vector<std::string> fresh_args = args;
    fresh_args.back() = fresh;
    // How long a whole run takes, the shortest of a few, sets the moments to stop it at.
    auto run_time = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Wait(Spawn(fresh_args, setup)).status, 0) << ReadFile(dir.Path("err"));
        run_time = std::min(run_time, std::chrono::steady_clock::now() - start);
    }
    const std::string want = ReadFile(fresh);
    std::remove(fresh.c_str());
    const std::vector<std::string> before = {"err", "in.y4m", "out.y4m"};

    // Half the runs are stopped at moments spread over the run and a little past it; the other
    // half as soon as OUTPUT is seen to be replaced, and a little later.
    constexpr int kRuns = 160;
    int succeeded = 0, interrupted = 0;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        WriteFile(out, "an older file that must survive");
        struct stat old_st {};
        ASSERT_EQ(stat(out.c_str(), &old_st), 0);
        const Child child = Spawn(args, setup);
        const auto start = std::chrono::steady_clock::now();
        if (i % 2 == 0) {
            std::this_thread::sleep_for(run_time * (20 + 100 * i / kRuns) / 100);
        } else {
            struct stat st {};
            while (std::chrono::steady_clock::now() - start < 4 * run_time &&
                   (stat(out.c_str(), &st) != 0 || st.st_ino == old_st.st_ino)) {
            }
            const auto seen = std::chrono::steady_clock::now();
            const auto extra = run_time * (i / 2 % 8) / 32;
            while (std::chrono::steady_clock::now() - seen < extra) {
            }
        }
        kill(child.pid, SIGINT);
        const Outcome o = Wait(child);
        const std::string err = ReadFile(dir.Path("err"));
        if (!o.exited) {
            // Stopped before its handlers were in place.
            EXPECT_EQ(o.signal, SIGINT);
            ++interrupted;
            EXPECT_TRUE(ReadFile(out) == "an older file that must survive") << "OUTPUT is not the old file";
        } else if (o.status == 0) {
            ++succeeded;
            EXPECT_TRUE(ReadFile(out) == want) << "exit 0, but OUTPUT is not the new file";
            EXPECT_EQ(err.find("interrupted"), std::string::npos) << err;
        } else {
            ++interrupted;
            EXPECT_EQ(o.status, 130) << err;
            EXPECT_TRUE(ReadFile(out) == "an older file that must survive")
                << "exit " << o.status << ", but OUTPUT is not the old file: " << err;
            EXPECT_NE(err.find("interrupted by SIGINT"), std::string::npos) << err;
        }
        EXPECT_EQ(dir.List(), before);
    }
    std::printf("of %d runs stopped around the commit: %d succeeded, %d interrupted\n", kRuns, succeeded,
                interrupted);
}

TEST_F(Faults, AnInterruptTheCallerIgnoresStaysIgnored) {
    ScratchDir logs;
    ScratchDir dir;
    const std::string out = dir.Path("out.y4m");
    int in_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    SpawnSetup setup;
    setup.stdin_fd = in_pipe[0];
    setup.stderr_path = logs.Path("err");
    setup.ignore_sigint = true;
    const Child child = Spawn({"apply", "--threads", "2", "-", out}, setup);
    close(in_pipe[0]);
    const std::string& clip = Clip();
    Feed(in_pipe[1], clip.substr(0, clip.size() / 2));
    kill(child.pid, SIGINT);
    Feed(in_pipe[1], clip.substr(clip.size() / 2));
    close(in_pipe[1]);
    const Outcome o = Wait(child);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << ReadFile(logs.Path("err"));
    EXPECT_EQ(ReadFile(out), clip) << "zero offsets give the input back, complete";
}

/// A zlib stream of `size` zero bytes, made fast: after a full flush deflate refers to nothing
/// before it, so one compressed megabyte stands for every one.
[[maybe_unused]] std::string DeflatedZeros(unsigned long long size) {
    const auto piece = [](std::size_t n, int flush) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::string in(n, '\0');
        std::string out(deflateBound(&z, n) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    constexpr std::size_t kMb = 1 << 20;
    const std::string mb = piece(kMb, Z_FULL_FLUSH);
    std::string s = "\x78\xda";
    for (unsigned long long i = 0; i < size / kMb; ++i) {
        s += mb;
    }
    s += piece(size % kMb, Z_FINISH);
    // The Adler-32 of zeros: its low sum stays 1, its high one counts the bytes.
    return s + Be32(static_cast<std::uint32_t>(size % 65521) << 16 | 1);
}

/// A PNG of zero rows; PLTE only for a palette.
[[maybe_unused]] std::string ZeroPng(std::uint32_t w, std::uint32_t h, int depth, int colour,
                                     unsigned long long row_bytes) {
    const std::string ihdr = Be32(w) + Be32(h) + static_cast<char>(depth) + static_cast<char>(colour) +
                             std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + ChunkBytes("IHDR", ihdr) +
           (colour == 3 ? ChunkBytes("PLTE", std::string("\0\0\0\xff\0\0", 6)) : "") +
           ChunkBytes("IDAT", DeflatedZeros(h * (1 + row_bytes))) + ChunkBytes("IEND", "");
}

TEST_F(Faults, ShortInputsThatClaimHugePicturesAreRefusedWithinALittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // Each claims far more than the 300 MB the run may use, in a few dozen bytes.
    const std::string png_head = std::string("\x89PNG\r\n\x1a\n", 8);
    const std::string ihdr_body = std::string("IHDR\0\0\0\x08\0\0\0\x08\x08\x02\0\0\0", 17);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(ihdr_body.data()), static_cast<uInt>(ihdr_body.size())));
    const std::string ihdr = std::string("\0\0\0\x0d", 4) + ihdr_body +
                             std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                         static_cast<char>(crc >> 8), static_cast<char>(crc)};
    struct Case {
        const char* name;
        std::string input;
        const char* file;
        const char* message;
    } cases[] = {
        // Refused before its first byte is read: one such frame would not fit the limit, whole or not.
        {"Y4M frame of 805 MB", "YUV4MPEG2 W32768 H4096 C444p16\nFRAME\n" + std::string(100, 'x'), "in.y4m",
         "a 32768x4096 frame needs"},
        {"PNG text chunk of 2 GB", png_head + ihdr + std::string("\x78\x2c\x2c\x2ciTXt", 8) + std::string(100, ','),
         "in.png", "chunk claims"},
        // Real pictures, each of them whole: 2.0 and 2.7 GB of samples and working frames.
        {"1-bit palette PNG of 11585x11585 in 16 KB", ZeroPng(11585, 11585, 1, 3, 1449), "in.png",
         "11585x11585 pixels needs 1920 MiB as 8-bit RGB"},
        {"16-bit RGBA PNG of 11585x11585 in 1 MB", ZeroPng(11585, 11585, 16, 6, 11585 * 8), "in.png",
         "11585x11585 pixels needs 2560 MiB as 16-bit RGBA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(", ") + std::to_string(c.input.size()) + " bytes");
        ScratchDir dir;
        WriteFile(dir.Path(c.file), c.input);
        SpawnSetup setup;
        setup.stderr_path = dir.Path("err");
        setup.data_limit = rlim_t{300} << 20;
        const std::string out = std::string(c.file) == "in.png" ? "out.png" : "out.y4m";
        const Outcome o = Wait(Spawn({"apply", "--threads", "1", dir.Path(c.file), dir.Path(out)}, setup));
        const std::string err = ReadFile(dir.Path("err"));
        EXPECT_EQ(o.status, 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
#endif
}

/// Writes data to fd again and again until the reader goes or `limit` bytes went; the bytes
/// written.
[[maybe_unused]] unsigned long long FeedUntilRefused(int fd, const std::string& head, const std::string& unit,
                                    unsigned long long limit) {
    unsigned long long fed = 0;
    for (const std::string* part = &head; fed < limit; part = &unit) {
        std::size_t at = 0;
        while (at < part->size()) {
            const ssize_t n = write(fd, part->data() + at, part->size() - at);
            if (n <= 0) {
                return fed;
            }
            at += static_cast<std::size_t>(n);
            fed += static_cast<std::size_t>(n);
        }
    }
    return fed;
}

TEST_F(Faults, APngOnAPipeIsReadNoFurtherThanItsPictureCanTake) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    const std::string sig("\x89PNG\r\n\x1a\n", 8);
    const std::string ihdr = ChunkBytes("IHDR", Be32(4) + Be32(4) + std::string("\x08\x02\0\0\0", 5));
    constexpr unsigned long long kMb = 1 << 20;
    struct Case {
        const char* name;
        std::string head;
        std::string unit;  ///< repeated after the head for as long as it is read
        const char* message;
        unsigned long long most;  ///< the most that may be read before the refusal
    } cases[] = {
        {"zeros after the signature", sig, std::string(64 * 1024, '\0'), "the first chunk is ????, not IHDR", 0},
        {"chunks beside the picture without end", sig + ihdr, ChunkBytes("teSt", std::string(64 * 1024, 'x')),
         "past 64 MiB; stopped reading", 64 * kMb},
        {"image data without end", sig + ihdr, ChunkBytes("IDAT", std::string(64 * 1024, 'x')),
         "a picture of 4x4 pixels can take; stopped reading", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        int in_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        SpawnSetup setup;
        setup.stdin_fd = in_pipe[0];
        setup.stderr_path = dir.Path("err");
        setup.data_limit = rlim_t{300} << 20;
        const Child child = Spawn({"apply", "-", dir.Path("out.png")}, setup);
        close(in_pipe[0]);
        // Beyond the allowance: the stdio buffer and the pipe's own, enlarged or not.
        const unsigned long long slack = 8 * kMb;
        const unsigned long long fed = FeedUntilRefused(in_pipe[1], c.head, c.unit, c.most + 64 * slack);
        close(in_pipe[1]);
        const Outcome o = Wait(child);
        const std::string err = ReadFile(dir.Path("err"));
        EXPECT_EQ(o.status, 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_LT(fed, c.most + slack) << "bytes taken from the pipe before the refusal";
        EXPECT_FALSE(std::filesystem::exists(dir.Path("out.png")));
    }
#endif
}

/// Names in `dir` that a run leaves behind only by mistake: temporary and kept-aside files.
std::vector<std::string> Leftovers(const ScratchDir& dir) {
    std::vector<std::string> found;
    for (const std::string& name : dir.List()) {
        if (name.find(".tmp-") != std::string::npos || name.find(".old-") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

TEST_F(Faults, PreviewAndOutputAreCommittedTogetherOrNotAtAll) {
    // Midway through the run a folder takes the place of one of the two files, so that its
    // rename fails after the other's could have succeeded.
    struct Case {
        const char* name;
        bool blocked_preview;  ///< else OUTPUT is blocked
        bool old_preview;
        bool old_output;
    } cases[] = {
        {"OUTPUT cannot be renamed, old preview", false, true, false},
        {"OUTPUT cannot be renamed, no old preview", false, false, false},
        {"the preview cannot be renamed, old OUTPUT", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir logs;
        ScratchDir dir;
        const std::string out = dir.Path("out.y4m"), look = dir.Path("look.png");
        if (c.old_output) {
            WriteFile(out, "an older file that must survive");
        }
        if (c.old_preview) {
            WriteFile(look, "an older picture that must survive");
        }
        int in_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        SpawnSetup setup;
        setup.stdin_fd = in_pipe[0];
        setup.stderr_path = logs.Path("err");
        const Child child = Spawn({"apply", "--threads", "2", "--cb", "4,0", "--preview", look, "-", out}, setup);
        close(in_pipe[0]);
        const std::string& clip = Clip();
        Feed(in_pipe[1], clip.substr(0, clip.size() / 2));
        ASSERT_EQ(mkdir((c.blocked_preview ? look : out).c_str(), 0755), 0);
        Feed(in_pipe[1], clip.substr(clip.size() / 2));
        close(in_pipe[1]);
        bool hung = false;
        const Outcome o = WaitWithin(child, 60, hung);
        const std::string err = ReadFile(logs.Path("err"));
        EXPECT_FALSE(hung);
        EXPECT_EQ(o.status, 1) << err;
        EXPECT_NE(err.find("cannot rename"), std::string::npos) << err;
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
        struct stat st {};
        if (c.blocked_preview) {
            EXPECT_EQ(ReadFile(out), "an older file that must survive");
        } else if (c.old_preview) {
            EXPECT_EQ(ReadFile(look), "an older picture that must survive") << err;
        } else {
            EXPECT_NE(stat(look.c_str(), &st), 0) << "the preview was written without its OUTPUT";
        }
    }
}

TEST_F(Faults, AReplacedOutputKeepsItsModeAndANewOneFollowsTheUmask) {
    struct Case {
        int old_mode;  ///< -1: no old file
        int umask_bits;
        bool through_link;
        int want;
    } cases[] = {
        {0600, 022, false, 0600}, {0640, 077, false, 0640}, {0664, 022, false, 0664},
        {0600, 022, true, 0600},  {-1, 027, false, 0640},   {-1, 002, false, 0664},
    };
    ScratchDir logs;
    const std::string in = logs.Path("in.y4m");
    WriteFile(in, MakeY4m("YUV4MPEG2 W8 H4 C444", 8, 4, 8, 2, 3));
    // Here the temporary file is unnamed; where that cannot be, it is named, and made otherwise.
    const ScratchDir here;
    const FolderWithoutUnnamedFiles elsewhere;
    std::vector<const ScratchDir*> folders = {&here};
    if (elsewhere.Missing().empty()) {
        folders.push_back(&elsewhere.Dir());
    }
    for (const ScratchDir* folder : folders) {
        for (const Case& c : cases) {
            SCOPED_TRACE("old mode " + std::to_string(c.old_mode) + ", umask " + std::to_string(c.umask_bits) +
                         (c.through_link ? ", through a link" : "") +
                         (folder == &here ? "" : ", named temporary file"));
            const ScratchDir& dir = *folder;
            const std::string file = dir.Path("out.y4m");
            std::remove(file.c_str());
            std::remove(dir.Path("link.y4m").c_str());
            if (c.old_mode >= 0) {
                WriteFile(file, "old");
                ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.old_mode)), 0);
            }
            std::string out = file;
            if (c.through_link) {
                out = dir.Path("link.y4m");
                ASSERT_EQ(symlink("out.y4m", out.c_str()), 0);
            }
            SpawnSetup setup;
            setup.stderr_path = logs.Path("err");
            setup.umask_bits = c.umask_bits;
            const Outcome o = Wait(Spawn({"apply", "--cb", "4,0", in, out}, setup));
            ASSERT_EQ(o.status, 0) << ReadFile(logs.Path("err"));
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(c.want));
            EXPECT_NE(ReadFile(file), "old");
        }
    }
}

TEST_F(Faults, AppendingStandardOutputIsAppendedTo) {
    ScratchDir logs;
    const std::string in = logs.Path("in.y4m");
    const std::string clip = MakeY4m("YUV4MPEG2 W8 H4 C444", 8, 4, 8, 3, 3);
    WriteFile(in, clip);
    for (const char* output : {"-", "/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(output);
        ScratchDir dir;
        const std::string file = dir.Path("log.y4m");
        WriteFile(file, "OLD\n");
        // As `>> log.y4m` sets it up.
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        SpawnSetup setup;
        setup.stdout_fd = fd;
        setup.stderr_path = logs.Path("err");
        const Outcome o = Wait(Spawn({"apply", in, output}, setup));
        close(fd);
        ASSERT_EQ(o.status, 0) << ReadFile(logs.Path("err"));
        EXPECT_TRUE(ReadFile(file) == "OLD\n" + clip) << "zero offsets give the input back, after what was there";
        EXPECT_EQ(dir.List(), std::vector<std::string>{"log.y4m"});
    }
}

TEST_F(Faults, ASocketThatIsBothStandardStreamsIsReadOneWayAndWrittenTheOther) {
    // As inetd or socat start a program: one socket as standard input and output.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ScratchDir logs;
    SpawnSetup setup;
    setup.stdin_fd = ends[1];
    setup.stdout_fd = ends[1];
    setup.stderr_path = logs.Path("err");
    const Child child = Spawn({"apply", "--threads", "2", "-", "-"}, setup);
    close(ends[1]);
    const std::string& clip = Clip();
    std::thread feeder([&] {
        Feed(ends[0], clip);
        shutdown(ends[0], SHUT_WR);
    });
    std::string got;
    char buf[1 << 16];
    for (ssize_t n = 0; (n = read(ends[0], buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
    }
    feeder.join();
    close(ends[0]);
    const Outcome o = Wait(child);
    EXPECT_EQ(o.status, 0) << ReadFile(logs.Path("err"));
    EXPECT_TRUE(got == clip) << "zero offsets give the input back";
}

TEST_F(Faults, ClosedStreamsAndUnwritableOutputsFailBeforeAnyInputIsRead) {
    // Standard input is a pipe that stays open and silent unless closed: a run that waited for
    // a frame before checking its outputs would hang here.
    struct Case {
        const char* name;
        bool close_stdin;
        bool close_stdout;
        std::vector<std::string> args;  ///< "=out" and "=missing" stand for paths in the scratch folder
        const char* message;            ///< nullptr: the run succeeds
    } cases[] = {
        {"standard input closed", true, false, {"apply", "-", "=out"}, "standard input is closed"},
        {"standard output closed", false, true, {"apply", "=in", "-"}, "standard output is closed"},
        {"standard output closed, OUTPUT a file", false, true, {"apply", "=in", "=out"}, nullptr},
        {"OUTPUT in a missing folder", false, false, {"apply", "-", "=missing"}, "does not exist"},
        {"preview in a missing folder", false, false, {"apply", "--preview", "=missing", "-", "=out"},
         "--preview"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir logs;
        ScratchDir dir;
        const std::string in = logs.Path("in.y4m");
        const std::string clip = MakeY4m("YUV4MPEG2 W8 H4 C444", 8, 4, 8, 2, 3);
        WriteFile(in, clip);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            args.push_back(a == "=in" ? in : a == "=out" ? dir.Path("out.y4m") : a == "=missing" ? dir.Path("no/o.png") : a);
        }
        int in_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        SpawnSetup setup;
        setup.stdin_fd = c.close_stdin ? kClosed : in_pipe[0];
        setup.stdout_fd = c.close_stdout ? kClosed : -1;
        setup.stderr_path = logs.Path("err");
        const Child child = Spawn(args, setup);
        close(in_pipe[0]);
        bool hung = false;
        const Outcome o = WaitWithin(child, 20, hung);
        close(in_pipe[1]);
        const std::string err = ReadFile(logs.Path("err"));
        EXPECT_FALSE(hung) << "still waiting for input";
        if (c.message == nullptr) {
            EXPECT_EQ(o.status, 0) << err;
            EXPECT_TRUE(ReadFile(dir.Path("out.y4m")) == clip);
            EXPECT_EQ(dir.List(), std::vector<std::string>{"out.y4m"});
        } else {
            EXPECT_EQ(o.status, 1) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_EQ(dir.List(), std::vector<std::string>{});
        }
    }
}

TEST_F(Faults, AStreamCutShortGivesEveryWholeFrameThenTheErrorOnAnyThreadCount) {
    const std::string& clip = Clip();
    const std::size_t header = clip.find('\n') + 1;
    const std::size_t frame = 6 + std::size_t{kSide} * kSide * 3;
    const RunResult full = RunTavrelin({"apply", "--threads", "1", "--cb", "5,-6", "-", "-"}, clip);
    ASSERT_EQ(full.status, 0) << full.err;
    struct Cut {
        const char* name;
        std::size_t bytes;   ///< of the input kept
        std::size_t whole;   ///< frames read whole before the cut
        const char* message;
    };
    const Cut cuts[] = {
        {"in the samples of frame 6", header + 5 * frame + 1000, 5, "frame 6 is truncated"},
        {"in the FRAME line of frame 13", header + 12 * frame + 3, 12, "frame 13: bad FRAME line"},
        {"one byte short of the end", clip.size() - 1, kFrames - 1, "is truncated: 1 bytes missing"},
    };
    for (const Cut& c : cuts) {
        for (const char* threads : {"1", "2", "4", "16"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
            for (int run = 0; run < 2; ++run) {
                const RunResult r =
                    RunTavrelin({"apply", "--threads", threads, "--cb", "5,-6", "-", "-"}, clip.substr(0, c.bytes));
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
                EXPECT_EQ(r.out.size(), header + c.whole * frame);
                EXPECT_TRUE(r.out == full.out.substr(0, header + c.whole * frame)) << "not the first frames of a whole run";
            }
        }
    }
}

TEST_F(Faults, AStreamCutShortUnderAutoGivesEveryWholeFrameThenTheErrorAsPlainApplyDoes) {
    // Random samples: the estimate trusts no axis, so --auto moves nothing it was not told to.
    const Y4mPlanes planes{64, 48, 8, 2, 2};
    const std::string clip = MakeY4m("YUV4MPEG2 W64 H48 F25:1 C420jpeg", planes, 60, 11);
    const std::size_t header = clip.find('\n') + 1;
    const std::size_t frame = 6 + planes.FrameBytes();
    const std::string five = clip.substr(0, header + 5 * frame);
    struct Cut {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::size_t whole;  ///< frames read whole before the fault
        const char* message;
    };
    const Cut cuts[] = {
        {"five frames and a cut sixth", five + "FRAME\n" + std::string(1000, 'x'), {}, 5, "frame 6 is truncated"},
        {"five frames and a bad FRAME line", five + "FRAMES\n" + clip.substr(header + 6, frame), {}, 5,
         "frame 6: bad FRAME line"},
        {"both planes given", five + "FRAME\n" + std::string(1000, 'x'), {"--cb", "5,-6", "--cr", "-3,2"}, 5,
         "frame 6 is truncated"},
        {"59 frames and a cut 60th at the default --frames", clip.substr(0, clip.size() - 7), {}, 59,
         "frame 60 is truncated"},
    };
    ScratchDir dir;
    for (const Cut& c : cuts) {
        WriteFile(dir.Path("in.y4m"), c.input);
        // A stream is measured on frames held back, a file through a second opening.
        for (const bool file : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (file ? ", a file" : ", a stream"));
            std::vector<std::string> plain = {"apply"};
            plain.insert(plain.end(), c.options.begin(), c.options.end());
            plain.push_back(file ? dir.Path("in.y4m") : "-");
            plain.push_back("-");
            std::vector<std::string> automatic = plain;
            automatic.insert(automatic.begin() + 1, "--auto");
            const RunResult want = RunTavrelin(plain, c.input);
            const RunResult got = RunTavrelin(automatic, c.input);
            ASSERT_EQ(want.status, 1) << want.err;
            ASSERT_EQ(want.out.size(), header + c.whole * frame);
            EXPECT_EQ(got.status, 1) << got.err;
            EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
            EXPECT_EQ(got.out.size(), want.out.size());
            EXPECT_TRUE(got.out == want.out) << "not the frames plain apply writes";
        }
    }
}

TEST_F(Faults, AHeaderThatClaimsAHugeFrameCostsEstimateAndAutoNoMoreThanPlainApply) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // Three bytes of a frame of 16384x8192: 201 MB as stored, 805 MB as a working frame.
    ScratchDir dir;
    const std::string in = dir.Path("in.y4m");
    WriteFile(in, "YUV4MPEG2 W16384 H8192 F25:1 C420jpeg\nFRAME\nabc");
    const std::vector<std::vector<std::string>> runs = {
        {"apply", "--threads", "1", in, dir.Path("out.y4m")},
        {"apply", "--threads", "1", "-", "-"},
        {"apply", "--auto", "--threads", "1", in, dir.Path("out.y4m")},
        {"apply", "--auto", "--threads", "1", "-", "-"},
        {"estimate", in},
        {"estimate", "-"},
    };
    for (const std::vector<std::string>& args : runs) {
        std::string name;
        for (const std::string& a : args) {
            name += " " + a;
        }
        SCOPED_TRACE(name);
        SpawnSetup setup;
        setup.stderr_path = dir.Path("err");
        setup.data_limit = rlim_t{64} << 20;
        const int fd = open(in.c_str(), O_RDONLY);
        setup.stdin_fd = fd;
        const Outcome o = Wait(Spawn(args, setup));
        close(fd);
        const std::string err = ReadFile(dir.Path("err"));
        EXPECT_EQ(o.status, 1) << err;
        // apply plans its frames before reading one, and a frame of 805 MB does not fit the
        // limit however short the data behind the header is: it is refused as plain apply
        // refuses it. estimate holds no frame in advance and reads on to the cut.
        const char* want = args[0] == "apply" ? "a 16384x8192 frame needs" : "frame 1 is truncated: 201326589 bytes missing";
        EXPECT_NE(err.find(want), std::string::npos) << err;
        EXPECT_EQ(err.find("out of memory"), std::string::npos) << err;
    }
#endif
}

TEST_F(Faults, PipesOnEitherSideAreGrownAndCarryTheWholeStream) {
#if !defined(F_GETPIPE_SZ)
    GTEST_SKIP() << "pipes here have no size to set";
#else
    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    ScratchDir logs;
    SpawnSetup setup;
    setup.stdin_fd = in_pipe[0];
    setup.stdout_fd = out_pipe[1];
    setup.stderr_path = logs.Path("err");
    const Child child = Spawn({"apply", "--threads", "3", "--cr", "-7,2", "-", "-"}, setup);
    close(in_pipe[0]);
    close(out_pipe[1]);
    std::thread feeder([&] {
        Feed(in_pipe[1], Clip());
        close(in_pipe[1]);
    });
    std::string got;
    char chunk[1 << 16];
    ssize_t n = 0;
    long sizes[2] = {0, 0};
    while ((n = read(out_pipe[0], chunk, sizeof chunk)) > 0) {
        if (got.empty()) {
            // Both ends are open while the output flows.
            sizes[0] = fcntl(in_pipe[1], F_GETPIPE_SZ);
            sizes[1] = fcntl(out_pipe[0], F_GETPIPE_SZ);
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    feeder.join();
    close(out_pipe[0]);
    const Outcome o = Wait(child);
    EXPECT_EQ(o.status, 0) << ReadFile(logs.Path("err"));
    EXPECT_GE(sizes[0], 1L << 20) << "standard input's pipe";
    EXPECT_GE(sizes[1], 1L << 20) << "standard output's pipe";
    const RunResult want = RunTavrelin({"apply", "--threads", "1", "--cr", "-7,2", "-", "-"}, Clip());
    EXPECT_TRUE(got == want.out) << got.size() << " bytes against " << want.out.size();
#endif
}

/// The number after `--threads ` in a message, or 0.
[[maybe_unused]] int SuggestedThreads(const std::string& err) {
    const std::size_t at = err.find("try --threads ");
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + std::strlen("try --threads "));
}

/// A folder of its own under /tmp, open to every user whatever folders the build and TMPDIR sit
/// in: root's home and a `mktemp -d` are closed to others, so what a run as another user needs
/// is copied here. Removed with all it holds.
class OpenFolder {
public:
    OpenFolder() {
        std::string pattern = "/tmp/tavrelin-other-user-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make a folder under /tmp that other users can reach");
        }
        dir_ = pattern;
    }
    ~OpenFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    /// A copy of `from` here, with these permissions whatever the umask.
    std::string Copy(const std::string& from, const std::string& name, mode_t mode) const {
        const std::string to = Path(name);
        std::filesystem::copy_file(from, to);
        chmod(to.c_str(), mode);
        return to;
    }
    /// A folder in here that every user can write in.
    std::string Writable(const std::string& name) const {
        const std::string to = Path(name);
        mkdir(to.c_str(), 0777);
        chmod(to.c_str(), 0777);
        return to;
    }

private:
    std::string dir_;
};

[[maybe_unused]] std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// Why the user a run as_nobody becomes could not do each of these (path, access mode), or
/// empty when it can do them all.
[[maybe_unused]] std::string NobodyCannot(const std::vector<std::pair<std::string, int>>& needs) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(126);
        }
        for (std::size_t i = 0; i < needs.size(); ++i) {
            if (access(needs[i].first.c_str(), needs[i].second) != 0) {
                _exit(static_cast<int>(1 + i));
            }
        }
        _exit(0);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (status == 0) {
        return "";
    }
    if (status == 126) {
        return "cannot become another user here";
    }
    if (status < 1 || status > static_cast<int>(needs.size())) {
        return "the check of what user nobody can reach did not finish";
    }
    const auto& [path, mode] = needs[static_cast<std::size_t>(status - 1)];
    const char* verb = mode & X_OK ? (mode & W_OK ? "write in" : "run") : "read";
    return std::string("user nobody cannot ") + verb + " " + path;
}

TEST_F(Faults, ThreadsThatCannotStartEndWithAMessageAndAHintThatWorks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#else
    struct Case {
        const char* name;
        const char* threads;
        rlim_t address_space;
        rlim_t processes;
        bool hint;  ///< some threads start, so a smaller --threads is suggested
    };
    // Each thread reserves its stack (8 MB by default) out of the address space.
    const Case cases[] = {
        {"ulimit -v, 64 threads", "64", rlim_t{120000} << 10, RLIM_INFINITY, true},
        {"ulimit -v, 256 threads", "256", rlim_t{120000} << 10, RLIM_INFINITY, true},
        {"no other thread allowed", "4", RLIM_INFINITY, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir logs;
        ScratchDir dir;
        // A process limit holds for no process of root's; such a run is another user's, who
        // must be able to run the program, read the input and write beside the output. The
        // build and the scratch folders may lie in folders that user cannot enter, so the run
        // gets copies in a folder of its own.
        const bool as_nobody = c.processes != RLIM_INFINITY && geteuid() == 0;
        std::optional<OpenFolder> open;
        std::string program = TAV_CLI_PATH;
        std::string in = logs.Path("in.y4m");
        std::string out_dir = dir.Path("");
        if (as_nobody) {
            open.emplace();
            program = open->Copy(TAV_CLI_PATH, "tavrelin", 0755);
            in = open->Path("in.y4m");
            out_dir = open->Writable("out");
        }
        WriteFile(in, Clip());
        chmod(in.c_str(), 0644);
        const std::string out = (std::filesystem::path(out_dir) / "out.y4m").string();
        WriteFile(out, "an older file that must survive");
        const std::vector<std::string> before = Names(out_dir);
        if (as_nobody) {
            const std::string cannot = NobodyCannot({{program, X_OK}, {in, R_OK}, {out_dir, W_OK | X_OK}});
            if (!cannot.empty()) {
                std::printf("skipped \"%s\": %s\n", c.name, cannot.c_str());
                continue;
            }
        }
        SpawnSetup setup;
        setup.program = program;
        setup.stderr_path = logs.Path("err");
        setup.address_space_limit = c.address_space;
        setup.process_limit = c.processes;
        setup.as_nobody = as_nobody;
        const Outcome o = Wait(Spawn({"apply", "--threads", c.threads, "--cb", "4,0", in, out}, setup));
        if (as_nobody && o.status == 126) {
            std::printf("skipped \"%s\": cannot become another user here\n", c.name);
            continue;
        }
        const std::string err = ReadFile(logs.Path("err"));
        EXPECT_TRUE(o.exited) << "killed by signal " << o.signal << "; stderr: " << err;
        if (c.address_space != RLIM_INFINITY && o.status == 0) {
            // The stacks are counted in the memory budget now, which holds such a run to the
            // threads that fit: it ends like a run with one.
            const RunResult want = RunTavrelin({"apply", "--threads", "1", "--cb", "4,0", in, "-"});
            EXPECT_EQ(ReadFile(out), want.out);
            continue;
        }
        EXPECT_EQ(o.status, 1) << err;
        // The memory budget may have lowered the count first; the message names what was tried.
        EXPECT_NE(err.find("cannot start "), std::string::npos) << err;
        EXPECT_EQ(Names(out_dir), before) << "files were added or removed";
        EXPECT_EQ(ReadFile(out), "an older file that must survive");
        if (!c.hint) {
            EXPECT_EQ(SuggestedThreads(err), 0) << err;
            continue;
        }
        // The hint must hold under the same limits.
        const int suggested = SuggestedThreads(err);
        ASSERT_GE(suggested, 1) << err;
        EXPECT_LT(suggested, std::atoi(c.threads)) << err;
        const Outcome retry =
            Wait(Spawn({"apply", "--threads", std::to_string(suggested), "--cb", "4,0", in, out}, setup));
        EXPECT_EQ(retry.status, 0) << ReadFile(logs.Path("err"));
        const RunResult want = RunTavrelin({"apply", "--threads", "1", "--cb", "4,0", in, "-"});
        EXPECT_EQ(ReadFile(out), want.out);
    }
#endif
}

TEST_F(Faults, UnderAMemoryLimitARunHoldsFewerFramesAtOnceInsteadOfFailing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#else
    // 16 threads at 2048x1024 would hold 576 MB of frames and work buffers.
    ScratchDir dir;
    const std::string in = dir.Path("in.y4m");
    WriteFile(in, MakeY4m("YUV4MPEG2 W2048 H1024 F25:1 C444", 2048, 1024, 8, 4, 9));
    const RunResult want = RunTavrelin({"apply", "--threads", "1", "--cb", "5,-3", in, "-"});
    ASSERT_EQ(want.status, 0) << want.err;
    for (const rlim_t mb : {rlim_t{120}, rlim_t{200}, rlim_t{400}}) {
        SCOPED_TRACE("ulimit -v of " + std::to_string(mb) + " MB");
        SpawnSetup setup;
        setup.stderr_path = dir.Path("err");
        setup.address_space_limit = mb << 20;
        const std::string out = dir.Path("out.y4m");
        const Outcome o = Wait(Spawn({"apply", "--threads", "16", "--cb", "5,-3", in, out}, setup));
        const std::string err = ReadFile(dir.Path("err"));
        EXPECT_EQ(o.status, 0) << err;
        EXPECT_NE(err.find("within the memory budget"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(out), want.out);
    }
#endif
}

TEST_F(Faults, UnderAnyAddressLimitEveryLayoutRunsToTheEndOrIsRefusedBeforeItsFirstFrame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#else
    // 32 threads: their stacks alone took 264 MB at the system's default size, and the
    // subsampled layouts' plans counted none of it, nor any plan the preview's picture.
    struct Layout {
        const char* tag;
        int bits, fx, fy;
        bool preview;
    };
    const Layout layouts[] = {
        {"C444", 8, 1, 1, false},     {"C422", 8, 2, 1, false},    {"C420jpeg", 8, 2, 2, false},
        {"C411", 8, 4, 1, false},     {"C444p10", 10, 1, 1, false}, {"C422p10", 10, 2, 1, false},
        {"C420p10", 10, 2, 2, false}, {"C420p16", 16, 2, 2, false}, {"C420jpeg", 8, 2, 2, true},
    };
    const rlim_t limits_mb[] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 384};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.tag + std::string(l.preview ? " with --preview" : ""));
        ScratchDir dir;
        const Y4mPlanes planes{1280, 720, l.bits, l.fx, l.fy};
        const std::string in = dir.Path("in.y4m");
        WriteFile(in, MakeY4m(std::string("YUV4MPEG2 W1280 H720 F25:1 ") + l.tag, planes, 8, 21));
        auto args = [&](const char* threads, const std::string& out, const std::string& png) {
            std::vector<std::string> a = {"apply", "--threads", threads, "--cb", "5,-3", "--cr", "-2,6", in, out};
            if (l.preview) {
                a.insert(a.begin() + 1, {"--preview", png});
            }
            return a;
        };
        const RunResult want = RunTavrelin(args("1", "-", dir.Path("want.png")));
        ASSERT_EQ(want.status, 0) << want.err;
        bool ran = false;
        for (const rlim_t mb : limits_mb) {
            SCOPED_TRACE("ulimit -v of " + std::to_string(mb) + " MB");
            ScratchDir out_dir;
            SpawnSetup setup;
            setup.stderr_path = dir.Path("err");
            setup.address_space_limit = mb << 20;
            const std::string out = out_dir.Path("out.y4m");
            const Outcome o = Wait(Spawn(args("32", out, out_dir.Path("preview.png")), setup));
            const std::string err = ReadFile(dir.Path("err"));
            EXPECT_TRUE(o.exited) << "killed by signal " << o.signal << "; stderr: " << err;
            if (!o.exited) {
                continue;
            }
            if (o.status == 0) {
                EXPECT_EQ(ReadFile(out), want.out);
                if (l.preview) {
                    EXPECT_EQ(ReadFile(out_dir.Path("preview.png")), ReadFile(dir.Path("want.png")));
                }
                ran = true;
                continue;
            }
            EXPECT_EQ(o.status, 1) << err;
            // Refused before its first frame: with the reason, nothing written, and never where a
            // smaller limit ran.
            EXPECT_NE(err.find("memory budget"), std::string::npos) << err;
            EXPECT_EQ(err.find("out of memory"), std::string::npos) << err;
            EXPECT_TRUE(out_dir.List().empty());
            EXPECT_FALSE(ran) << "refused under a limit larger than one it ran under: " << err;
        }
        EXPECT_TRUE(ran) << "refused under every limit";
    }
#endif
}

}  // namespace
}  // namespace tav::test
