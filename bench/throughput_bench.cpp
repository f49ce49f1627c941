// End-to-end throughput of the command-line host beside the frame pass alone, at 1080p 8-bit,
// and how it scales with threads; the memory a long stream takes; a 4:2:0 stream beside the
// same clip as 4:4:4, as it had to be converted before 4:2:0 could be read; and the tavrelin
// program beside ffmpeg's chromashift filter, both writing into a pipe and into /dev/null.
// Prints figures and ratios; nothing here passes or fails.
//
// Usage: tavrelin_bench [FRAMES]   (default 120 frames a measurement)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/thread_ladder.h"
#include "cli/run/pipeline.h"
#include "cli/io/y4m.h"
#include "shift/cpu_levels.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

/// A Y4M stream of `frames` frames generated on the fly, so that the input costs no memory.
struct Stream {
    std::string header;
    std::string frame;  ///< "FRAME\n" and one frame of samples
    long long frames = 0;
    long long pos = 0;  ///< byte position in the whole stream
};

ssize_t ReadStream(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    size_t done = 0;
    const long long hsize = static_cast<long long>(s->header.size());
    const long long fsize = static_cast<long long>(s->frame.size());
    const long long total = hsize + s->frames * fsize;
    while (done < size && s->pos < total) {
        const char* src;
        long long avail;
        if (s->pos < hsize) {
            src = s->header.data() + s->pos;
            avail = hsize - s->pos;
        } else {
            const long long off = (s->pos - hsize) % fsize;
            src = s->frame.data() + off;
            avail = fsize - off;
        }
        const size_t n = static_cast<size_t>(std::min<long long>(avail, static_cast<long long>(size - done)));
        std::memcpy(buf + done, src, n);
        done += n;
        s->pos += static_cast<long long>(n);
    }
    return static_cast<ssize_t>(done);
}

/// A layout of the generated stream: its C tag and chroma subsampling.
struct Layout {
    const char* tag;
    int fx;
    int fy;
};

constexpr Layout k444{"C444", 1, 1};
constexpr Layout k420{"C420jpeg", 2, 2};

Stream MakeStream(long long frames, const Layout& layout = k444) {
    Stream s;
    s.header = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F25:1 Ip A1:1 " +
               layout.tag + "\n";
    s.frame = "FRAME\n";
    const std::size_t chroma = static_cast<std::size_t>((kWidth + layout.fx - 1) / layout.fx) *
                               static_cast<std::size_t>((kHeight + layout.fy - 1) / layout.fy);
    std::string samples(static_cast<std::size_t>(kWidth) * kHeight + 2 * chroma, '\0');
    unsigned x = 12345;
    for (char& c : samples) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    s.frame += samples;
    s.frames = frames;
    return s;
}

tav::FilterSettings Settings() {
    tav::FilterSettings settings;
    settings.track[TRACK_CB_H] = 5;
    settings.track[TRACK_CB_V] = -3;
    settings.track[TRACK_CR_H] = -7;
    settings.track[TRACK_CR_V] = 2;
    return settings;
}

struct Run {
    double fps;
    tav::PipelineStats stats;
};

Run EndToEnd(long long frames, int threads, const Layout& layout = k444) {
    Stream stream = MakeStream(frames, layout);
    cookie_io_functions_t io{};
    io.read = ReadStream;
    std::FILE* in = fopencookie(&stream, "r", io);
    std::FILE* out = std::fopen("/dev/null", "wb");
    std::setvbuf(in, nullptr, _IOFBF, 1 << 20);
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    auto filter = tav::BuiltInFilter();
    filter->Configure(Settings());
    const Clock::time_point start = Clock::now();
    tav::Y4mReader reader(in, "stream", std::nullopt);
    tav::Y4mWriter writer(out, reader.Y4m().Header());
    tav::PipelineOptions options;
    options.threads = threads;
    const tav::PipelineStats stats = tav::RunPipeline(reader, writer, *filter, options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fclose(in);
    std::fclose(out);
    return {static_cast<double>(stats.frames) / seconds, stats};
}

double PassAlone(long long frames) {
    auto filter = tav::BuiltInFilter();
    filter->Configure(Settings());
    std::vector<PIXEL_YC> a(static_cast<std::size_t>(kWidth) * kHeight), b(a.size());
    unsigned x = 777;
    for (PIXEL_YC& p : a) {
        x = x * 1103515245u + 12345u;
        p = {static_cast<short>(x >> 16), static_cast<short>(x >> 8), static_cast<short>(x)};
    }
    PIXEL_YC* edit = a.data();
    PIXEL_YC* temp = b.data();
    const Clock::time_point start = Clock::now();
    for (long long f = 0; f < frames; ++f) {
        PIXEL_YC* result = filter->Process(edit, temp, kWidth, kHeight, kWidth, f, frames);
        temp = result == edit ? temp : edit;
        edit = result;
    }
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

/// Decoding a stored frame into working samples and encoding it back, without the pass.
double ConversionsAlone(long long frames) {
    const Stream stream = MakeStream(1);
    tav::Y4mFormat format(tav::ParseY4mHeader(stream.header.substr(0, stream.header.size() - 1)));
    tav::RawFrame raw;
    raw.bytes.assign(stream.frame.begin() + 6, stream.frame.end());
    std::vector<PIXEL_YC> work(static_cast<std::size_t>(kWidth) * kHeight);
    const Clock::time_point start = Clock::now();
    for (long long f = 0; f < frames; ++f) {
        format.Decode(raw, work.data(), kWidth);
        format.Encode(work.data(), kWidth, raw);
    }
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

long MaxRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

/// The peak RSS of the tavrelin program itself over a stream of `frames` piped into it, as
/// the kernel counts it for that one child; -1 when it failed.
long PeakRssMiBOfProgram(long long frames, int threads, const Layout& layout) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const std::string thread_count = std::to_string(threads);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(TAV_CLI_PATH, "tavrelin", "apply", "--quiet", "--threads", thread_count.c_str(), "--cb", "5,-3", "--cr",
              "-7,2", "-", "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    bool sent = child > 0;
    Stream stream = MakeStream(frames, layout);
    std::vector<char> chunk(1 << 20);
    for (ssize_t n = 0; sent && (n = ReadStream(&stream, chunk.data(), chunk.size())) > 0;) {
        for (ssize_t done = 0; sent && done < n;) {
            const ssize_t w = write(fds[1], chunk.data() + done, static_cast<size_t>(n - done));
            sent = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    close(fds[1]);
    rusage usage{};
    int status = 0;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return -1;
    }
    return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss / 1024 : -1;
}

/// Runs a shell command whose standard output is a pipe read by this program, as the next
/// program in a pipeline would, in pieces the size `cat` reads; seconds, or -1 when it failed
/// or wrote other than `frame_bytes` for each frame after a header line of its own.
double ThroughAPipe(const std::string& command, long long frame_bytes) {
    const Clock::time_point start = Clock::now();
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::vector<char> chunk(128 * 1024);
    long long got = 0;
    ssize_t n = 0;
    while ((n = read(fileno(pipe), chunk.data(), chunk.size())) > 0) {
        got += n;
    }
    const int status = pclose(pipe);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long long header = got - frame_bytes;
    return status == 0 && header > 0 && header < 4096 ? seconds : -1;
}

double IntoNull(const std::string& command) {
    const Clock::time_point start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

/// Best of a few: other work on the machine only ever slows a run down.
struct Best {
    double seconds = -1;
    void Add(double s) {
        if (s > 0 && (seconds < 0 || s < seconds)) {
            seconds = s;
        }
    }
};

/// tavrelin and ffmpeg's chromashift on the same file, taken in turns: the same whole-pixel
/// move for both, and tavrelin's quarter-pixel work beside it.
void BesideFfmpeg(long long frames) {
    if (std::system("ffmpeg -hide_banner -h filter=chromashift >/dev/null 2>&1") != 0) {
        std::printf("beside ffmpeg: no ffmpeg with the chromashift filter on PATH, skipped\n");
        return;
    }
    char dir_template[] = "/tmp/tavrelin-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        std::printf("beside ffmpeg: cannot make a temporary folder, skipped\n");
        return;
    }
    const std::string input = std::string(dir) + "/in.y4m";
    const Stream stream = MakeStream(1);
    {
        std::ofstream out(input, std::ios::binary);
        out << stream.header;
        for (long long f = 0; f < frames; ++f) {
            out << stream.frame;
        }
    }
    const long long bytes = frames * static_cast<long long>(stream.frame.size());
    {
        // Into the page cache, so that every command reads it from memory.
        std::ifstream in(input, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    }
    struct Command {
        const char* name;
        std::string pipe;
        std::string null;
        Best to_pipe, to_null;
    };
    const std::string tav = std::string(TAV_CLI_PATH) + " apply --quiet ";
    const std::string ffmpeg = "ffmpeg -v error -nostdin -f yuv4mpegpipe -i " + input +
                               " -vf chromashift=cbh=1:cbv=-1:crh=-2:crv=1 -f yuv4mpegpipe ";
    Command commands[] = {
        {"ffmpeg chromashift, whole pixels", ffmpeg + "-", ffmpeg + "-y /dev/null", {}, {}},
        {"tavrelin, whole pixels", tav + "--cb 4,-4 --cr -8,4 " + input + " -",
         tav + "--cb 4,-4 --cr -8,4 " + input + " /dev/null", {}, {}},
        {"tavrelin, quarter pixels", tav + "--cb 5,-3 --cr -7,2 " + input + " -",
         tav + "--cb 5,-3 --cr -7,2 " + input + " /dev/null", {}, {}},
    };
    for (int rep = 0; rep < 3; ++rep) {
        for (Command& c : commands) {
            c.to_pipe.Add(ThroughAPipe(c.pipe, bytes));
            c.to_null.Add(IntoNull(c.null));
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("beside ffmpeg, %lld frames from the page cache, default threads, best of 3:\n", frames);
    std::printf("%-34s %12s %10s %12s %10s\n", "", "into a pipe", "to ffmpeg", "/dev/null", "to ffmpeg");
    const Command& peer = commands[0];
    for (const Command& c : commands) {
        auto fps = [&](const Best& b) { return b.seconds > 0 ? static_cast<double>(frames) / b.seconds : 0.0; };
        auto ratio = [&](const Best& b, const Best& p) { return b.seconds > 0 && p.seconds > 0 ? p.seconds / b.seconds : 0.0; };
        std::printf("%-34s %8.1f fps %9.2fx %8.1f fps %9.2fx\n", c.name, fps(c.to_pipe), ratio(c.to_pipe, peer.to_pipe),
                    fps(c.to_null), ratio(c.to_null, peer.to_null));
    }
    std::printf("(0.0 fps: the command failed or wrote too little)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A program that quits early shows as a failed figure, not a death of the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    const long long frames = argc > 1 ? std::atoll(argv[1]) : 120;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("1080p 8-bit 4:4:4, offsets Cb 5,-3 Cr -7,2, %lld frames a run, kernels: %s\n", frames,
                CpuLevels()[ActiveCpuLevel(LevelRanking::kFramePass)].name);

    // Memory first, while the high-water mark is still this program's own start-up: a child
    // starts its count from what it inherits.
    for (const int threads : {1, cores}) {
        std::printf("memory, 4:2:0 piped into the tavrelin program, %d thread%s: peak RSS %ld MiB over %lld frames, "
                    "%ld MiB over %lld\n",
                    threads, threads == 1 ? "" : "s", PeakRssMiBOfProgram(frames, threads, k420), frames,
                    PeakRssMiBOfProgram(frames * 10, threads, k420), frames * 10);
    }
    const long before = MaxRssMiB();
    const Run shorter = EndToEnd(frames, cores);
    const long after_short = MaxRssMiB();
    const Run longer = EndToEnd(frames * 8, cores);
    const long after_long = MaxRssMiB();
    std::printf("memory, %d threads: peak RSS %ld MiB before, %ld MiB after %lld frames, %ld MiB after %lld frames "
                "(%d and %d frame buffers; one frame is %.1f MiB as stored)\n",
                cores, before, after_short, static_cast<long long>(shorter.stats.frames), after_long,
                static_cast<long long>(longer.stats.frames), shorter.stats.frame_buffers, longer.stats.frame_buffers,
                kWidth * kHeight * 3 / 1048576.0);
    // Other work on the machine makes single runs noisy: the best of a few, taken in turns.
    double pass = 0, conversions = 0;
    Run one{0, {}};
    for (int rep = 0; rep < 5; ++rep) {
        pass = std::max(pass, PassAlone(frames));
        conversions = std::max(conversions, ConversionsAlone(frames));
        const Run r = EndToEnd(frames, 1);
        one = r.fps > one.fps ? r : one;
    }
    std::printf("frame pass alone, 1 thread:         %8.1f fps\n", pass);
    std::printf("Y4M decode and encode alone, 1 thread: %5.1f fps   their time to the pass's: %.2f\n", conversions,
                pass / conversions);
    std::printf("end to end (Y4M in and out), 1 thread: %5.1f fps   ratio to the pass alone: %.2f\n", one.fps,
                one.fps / pass);

    std::printf("threads   fps      speed-up   frames in flight (most)\n");
    for (int t = 1; t != 0; t = tav::NextThreadCount(t, cores)) {
        Run r{0, {}};
        for (int rep = 0; rep < 3; ++rep) {
            const Run run = EndToEnd(frames, t);
            r = run.fps > r.fps ? run : r;
        }
        std::printf("%7d %8.1f %8.2fx   %d\n", t, r.fps, r.fps / one.fps, r.stats.peak_in_flight);
    }

    // 4:2:0 read as it is against the same clip as 4:4:4, one worker each, in turns.
    Run planar{0, {}}, full{0, {}};
    for (int rep = 0; rep < 5; ++rep) {
        const Run a = EndToEnd(frames, 1, k420);
        planar = a.fps > planar.fps ? a : planar;
        const Run b = EndToEnd(frames, 1, k444);
        full = b.fps > full.fps ? b : full;
    }
    std::printf("4:2:0 end to end, 1 thread:        %8.1f fps   the same clip as 4:4:4: %.1f fps   ratio: %.2f\n",
                planar.fps, full.fps, planar.fps / full.fps);

    BesideFfmpeg(frames);
    return 0;
}
