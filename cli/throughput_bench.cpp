// End-to-end throughput of the command-line host beside the frame pass alone, at 1080p 8-bit,
// and how it scales with threads; and the memory a long stream takes. Prints figures and
// ratios; nothing here passes or fails.
//
// Usage: tavrelin_bench [FRAMES]   (default 120 frames a measurement)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/pipeline.h"
#include "cli/y4m.h"
#include "shift/kernels.h"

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

// Read callback for fopencookie. It copies piece by piece, first from the header and then from the
// one stored frame over and over, until the buffer is full or the stream's computed length is
// reached. At the end it returns 0, which stdio takes as end of file.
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
            // The remainder makes one stored frame stand for all of them. A 1080p frame takes
            // 6,220,806 bytes here with its FRAME line, so 6,220,816 bytes past the header is
            // offset 10 in the second frame.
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

// The samples come from a generator with a fixed seed, so each run gets the same noisy picture.
// The top byte of x is used because the low bits of such a generator repeat after short periods.
Stream MakeStream(long long frames) {
    Stream s;
    s.header = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F25:1 Ip A1:1 C444\n";
    s.frame = "FRAME\n";
    std::string samples(static_cast<std::size_t>(kWidth) * kHeight * 3, '\0');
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

// Times the whole path from parsing the header to the last frame written. The input is built
// before the clock starts, but copying it out in ReadStream is part of the measured time. `stream`
// has to outlive `in`, which holds a pointer to it as its cookie.
Run EndToEnd(long long frames, int threads) {
    Stream stream = MakeStream(frames);
    cookie_io_functions_t io{};
    io.read = ReadStream;
    std::FILE* in = fopencookie(&stream, "r", io);
    std::FILE* out = std::fopen("/dev/null", "wb");
    // Buffer sizes must be set before the first read or write on a stream, so this comes ahead of
    // the reader, which reads the header as it is built.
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

// Measures the filter on one thread with no reading, writing or conversion. Each frame's output is
// the next one's input, so no time goes into refilling the buffers.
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
        // Process may return either buffer. If it returned `edit`, the roles stay; otherwise the
        // old `edit` becomes the scratch buffer. This has to run before `edit` is overwritten, or
        // both pointers could end up on the same buffer.
        temp = result == edit ? temp : edit;
        edit = result;
    }
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

/// Decoding a stored frame into working samples and encoding it back, without the pass.
double ConversionsAlone(long long frames) {
    const Stream stream = MakeStream(1);
    // ParseY4mHeader takes the line without its newline, so the last character is cut off.
    tav::Y4mFormat format(tav::ParseY4mHeader(stream.header.substr(0, stream.header.size() - 1)));
    tav::RawFrame raw;
    // Skips the 6 bytes of "FRAME\n", since a RawFrame's bytes hold samples only.
    raw.bytes.assign(stream.frame.begin() + 6, stream.frame.end());
    std::vector<PIXEL_YC> work(static_cast<std::size_t>(kWidth) * kHeight);
    const Clock::time_point start = Clock::now();
    for (long long f = 0; f < frames; ++f) {
        format.Decode(raw, work.data(), kWidth);
        format.Encode(work.data(), kWidth, raw);
    }
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory of the process so far; Linux reports ru_maxrss in KiB. The peak never
// falls, so a reading shows growth only if it is taken before anything larger has run.
long MaxRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const long long frames = argc > 1 ? std::atoll(argv[1]) : 120;
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is used
    // then.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("1080p 8-bit 4:4:4, offsets Cb 5,-3 Cr -7,2, %lld frames a run, kernels: %s\n", frames,
                ActiveKernels().level == CpuLevel::AVX512 ? "avx512"
                : ActiveKernels().level == CpuLevel::AVX2 ? "avx2"
                : ActiveKernels().level == CpuLevel::SSE2 ? "sse2"
                                                           : "c");

    // Memory first, while the high-water mark is still this program's own start-up.
    const long before = MaxRssMiB();
    const Run shorter = EndToEnd(frames, cores);
    const long after_short = MaxRssMiB();
    // Eight times the frames with the same threads: if memory depends on the frames in flight and
    // not on the length, this peak stays close to the one after the shorter run. The shorter run
    // must go first, as its peak would otherwise be hidden.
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
        // Keeps the whole Run, so that the statistics belong to the same repetition as the best
        // fps.
        one = r.fps > one.fps ? r : one;
    }
    std::printf("frame pass alone, 1 thread:         %8.1f fps\n", pass);
    // Rates are inverse to times, so pass over conversions gives conversion time over pass time:
    // 200 fps for the pass and 400 for the conversions print 0.50.
    std::printf("Y4M decode and encode alone, 1 thread: %5.1f fps   their time to the pass's: %.2f\n", conversions,
                pass / conversions);
    std::printf("end to end (Y4M in and out), 1 thread: %5.1f fps   ratio to the pass alone: %.2f\n", one.fps,
                one.fps / pass);

    std::printf("threads   fps      speed-up   frames in flight (most)\n");
    for (int t = 1; t <= cores; t *= 2) {
        Run r{0, {}};
        for (int rep = 0; rep < 3; ++rep) {
            const Run run = EndToEnd(frames, t);
            r = run.fps > r.fps ? run : r;
        }
        // The speed-up is measured against the best of the five single-thread runs above, not this
        // table's first row, so the row for one thread can differ slightly from 1.00x.
        std::printf("%7d %8.1f %8.2fx   %d\n", t, r.fps, r.fps / one.fps, r.stats.peak_in_flight);
        if (t * 2 > cores && t != cores) {
            t = cores / 2;  // end on the core count itself
        }
    }

    return 0;
}
