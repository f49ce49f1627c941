// Faults in the middle of a run: the reader of the output quits, the disk fills, the user
// presses Ctrl+C. Each must end with a message and a non-zero exit, never a silent death, and
// must leave a file OUTPUT as it was before the run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/cli/support.h"

namespace tav::test {
namespace {

// Larger than the output's 1 MB buffer and a pipe's 64 KB, so that writes happen mid-run.
constexpr int kSide = 256;
// 24 frames of 256x256 with three full planes make 4,718,592 sample bytes, so the clip is far
// bigger than both buffers and than the 100,000-byte file limit used below.
constexpr int kFrames = 24;

// Built on first use and then shared. The function-local static also makes a first call from the
// feeder thread well defined.
const std::string& Clip() {
    static const std::string clip =
        MakeY4m("YUV4MPEG2 W256 H256 F25:1 C444", kSide, kSide, 8, kFrames, 7);
    return clip;
}

struct Child {
    pid_t pid = -1;
};

struct SpawnSetup {
    int stdin_fd = -1;             ///< -1: /dev/null
    int stdout_fd = -1;            ///< -1: /dev/null
    std::string stderr_path;
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t data_limit = RLIM_INFINITY;
    bool ignore_sigint = false;    ///< as a shell leaves it for a background job
};

/// Starts tavrelin with exactly these streams, limits and signal dispositions.
Child Spawn(const std::vector<std::string>& args, const SpawnSetup& setup) {
    // argv_store owns the text and argv points into it, so the store is filled before any pointer
    // is taken. Both are ready before fork, which leaves the child no strings to allocate.
    std::vector<std::string> argv_store = {TAV_CLI_PATH};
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
        // After dup2 the child must drop its other copies of the pipe ends. With the write end of
        // its own input still open it would never see end of input, and with the read end of its
        // output open its writes would block rather than fail with EPIPE.
        for (int fd = 3; fd < 256; ++fd) {
            close(fd);
        }
        // What tavrelin does about these signals must be its own doing, not inherited.
        for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
            std::signal(sig, SIG_DFL);
        }
        // This follows the loop because the loop has just reset SIGINT to its default. An ignored
        // signal stays ignored across execv.
        if (setup.ignore_sigint) {
            std::signal(SIGINT, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Soft and hard limit are set alike, so an unprivileged child cannot raise them again. A
        // write past the limit raises SIGXFSZ; where that signal is ignored or handled, the write
        // fails with EFBIG, "File too large".
        const rlimit fsize{setup.file_size_limit, setup.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &fsize);
        const rlimit data{setup.data_limit, setup.data_limit};
        setrlimit(RLIMIT_DATA, &data);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and status 127 matches none of the statuses the tests expect.
        _exit(127);
    }
    return {pid};
}

// A normal exit leaves signal at 0, and death by a signal leaves status at -1, a value no exit
// status can have.
struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
};

// Blocks until the child ends and reaps it, so it may be called once per child. The caller must
// first make sure that the child can end, by closing a pipe end it waits on or by sending it a
// signal.
Outcome Wait(const Child& child) {
    int raw = 0;
    waitpid(child.pid, &raw, 0);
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

// The writers in these tests rely on SIGPIPE being ignored: a write to a pipe without a reader
// then returns -1, which ends Feed and FeedUntilRefused, where the default action would kill the
// whole test program. The earlier disposition comes back after each test.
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
        // The input and the error log live in a folder of their own. dir then holds nothing but
        // OUTPUT, if that, and its listing shows any temporary file left behind.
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
            // Opening /dev/full works, and each write to it fails with ENOSPC. This case is last
            // in the table, so a skip for lack of the device comes after the others have run.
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
            // Without this the parent itself would keep the pipe's write end open, and read would
            // block instead of returning 0 if the child ended early.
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
            // The last read end goes away here, so the child's next write fails with EPIPE. It
            // must happen before Wait: the clip is larger than the pipe, and a child blocked on a
            // full pipe would not end.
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
    // A file can be removed or renamed between List and stat; stat then fails and the name is
    // passed over. Asking for a size above 0 shows that output has been written, not merely that
    // the file was created.
    for (const std::string& name : dir.List()) {
        struct stat st {};
        if (name.find(".tmp-") != std::string::npos && stat(dir.Path(name).c_str(), &st) == 0 && st.st_size > 0) {
            return name;
        }
    }
    return "";
}

struct SignalCase {
    int sig;
    const char* name;
    bool old_output;
};

TEST_F(Faults, AStopSignalMidRunRemovesTheTemporaryFileAndLeavesTheOutputAlone) {
    const SignalCase cases[] = {
        {SIGINT, "SIGINT", false}, {SIGINT, "SIGINT", true},  {SIGTERM, "SIGTERM", false},
        {SIGTERM, "SIGTERM", true}, {SIGHUP, "SIGHUP", true},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.old_output ? ", old output" : ", no old output"));
        ScratchDir logs;
        ScratchDir dir;
        const std::string out = dir.Path("out.y4m");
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
        // With the parent's read end closed, the child's end is the last one. When the child
        // stops, a feeder blocked in write gets an error and can be joined.
        close(in_pipe[0]);
        // The whole clip, then the input stays open: the run is stopped in the middle.
        std::thread feeder([&] { Feed(in_pipe[1], Clip()); });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (WrittenTempFile(dir).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(WrittenTempFile(dir).empty()) << "the run never wrote its temporary file";
        kill(child.pid, c.sig);
        const Outcome o = Wait(child);
        // Kept open until the child is gone: an end of input before the signal could let the run
        // finish normally.
        close(in_pipe[1]);
        feeder.join();

        const std::string err = ReadFile(logs.Path("err"));
        EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
        // The program has to handle the signal and exit by itself with 128 plus its number, as
        // shells report it: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(o.status, 128 + c.sig) << err;
        EXPECT_NE(err.find(std::string("interrupted by ") + c.name), std::string::npos) << err;
        EXPECT_NE(err.find("out.y4m left as it was"), std::string::npos) << err;
        EXPECT_EQ(dir.List(), before) << "files were added or removed";
        if (c.old_output) {
            EXPECT_EQ(ReadFile(out), "an older file that must survive");
        }
    }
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
    // Half the clip is about 2.3 MB, well above what a 64 KB pipe holds, so once all of it is
    // taken the child has started and is reading. The signal therefore arrives in the middle of
    // the run.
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
    // Raw deflate, chosen by the negative window bits, carries no header or checksum, so pieces
    // can be joined end to end. The extra 64 bytes leave room for the flush marker, because
    // deflate is called once and must fit its output in the buffer.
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
    // For the palette picture below, 11585 rows of 1450 bytes are 16,798,250 bytes: 16 copies of
    // the megabyte piece and a last one of 21,034 bytes.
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
    // Every row starts with a filter byte, hence 1 + row_bytes; that sum is 64-bit, so the product
    // with h does not wrap at 32 bits. A 1-bit row of 11585 pixels takes 1449 bytes, rounded up
    // from 1448.125. The palette has embedded zero bytes, so its length is given.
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
    // A PNG chunk's CRC covers its type and data but not its length, which is why ihdr_body starts
    // at the type. A wrong CRC could get the picture refused before the text chunk is looked at.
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
        {"Y4M frame of 805 MB", "YUV4MPEG2 W32768 H4096 C444p16\nFRAME\n" + std::string(100, 'x'), "in.y4m",
         "frame 1 is truncated"},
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
        // The output's extension follows the input's, because a mismatch is an error of its own
        // and would hide the one under test.
        const std::string out = std::string(c.file) == "in.png" ? "out.png" : "out.y4m";
        const Outcome o = Wait(Spawn({"apply", "--threads", "1", dir.Path(c.file), dir.Path(out)}, setup));
        const std::string err = ReadFile(dir.Path("err"));
        EXPECT_EQ(o.status, 1) << err;
        // The sizes in the two PNG picture messages come to 15 and 20 bytes for each of
        // 134,212,225 pixels: 1919.9 and 2559.9 MiB, rounded up.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
#endif
}

/// Writes data to fd again and again until the reader goes or `limit` bytes went; the bytes
/// written.
[[maybe_unused]] unsigned long long FeedUntilRefused(int fd, const std::string& head, const std::string& unit,
                                    unsigned long long limit) {
    // fed counts what the pipe accepted, so it can include bytes the reader had not yet taken. The
    // limit is tested between parts, and the total can pass it by less than one part.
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
        // A run that keeps reading is cut off 512 MiB beyond its allowance, so the test fails
        // rather than feeding without end. The check below is tighter: under 8 MiB, or under 72
        // MiB for the chunks beside the picture.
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

}  // namespace
}  // namespace tav::test
