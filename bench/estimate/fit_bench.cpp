// The estimator at each CPU level this machine runs, beside its plain kernels: the window fits'
// kernels and the coarse search's block scores alone, and a whole 1920x1080 4:4:4 frame, as ratios to the plain row (the fastest of
// five rounds each). Then, at the default level on one thread, a run's first frame (in a new
// process, as a run starts) and the frames after it at 720x480 and 1920x1080, in 4:4:4 and in
// the layouts captures come in (4:2:0, 4:2:2 interlaced measured by fields), beside the times
// they are to stay within; `--targets` prints only these. A program that prints, not a test.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/harness.h"
#include "estimate/estimate.h"
#include "estimate/fits.h"
#include "estimate/kernels.h"
#include "shift/cpu_levels.h"

namespace {

using namespace tav::estimate;

using tav::bench::SecondsPerRound;

/// The fastest of five rounds.
double SecondsPerRun(const std::function<void()>& run, double round_seconds) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        best = std::min(best, SecondsPerRound(run, round_seconds));
    }
    return best;
}

/// A picture with edges in every direction and a chroma that follows it 1.3 px right and 0.6 px
/// down, the three planes interleaved, luma 0..4096 and chroma -2048..2047 (Stored takes them
/// to a file's samples).
std::vector<short> Frame(int w, int h) {
    std::vector<short> f(static_cast<std::size_t>(w) * h * 3);
    // The fixed seed gives the same 400 discs on each run of the program, so every level is
    // measured on the same picture.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Disc {
        double x, y, r, l, c;
    };
    std::vector<Disc> discs(400);
    for (Disc& d : discs) {
        d = {u(rng) * w, u(rng) * h, 10 + 60 * u(rng), 2000 * u(rng) - 1000, 1600 * u(rng) - 800};
    }
    // Each disc adds its own level through a soft edge: close to the full level well inside,
    // exactly half at r == d.r, and about 0.27 of it 0.8 px further out. Overlapping discs add up,
    // so the sum can exceed one disc's range.
    auto at = [&](double x, double y, bool chroma) {
        double v = 0;
        for (const Disc& d : discs) {
            const double r = std::hypot(x - d.x, y - d.y);
            v += (chroma ? d.c : d.l) / (1 + std::exp((r - d.r) / 0.8));
        }
        return v;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            short* p = &f[(static_cast<std::size_t>(y) * w + x) * 3];
            // The clamps come before the casts because the summed discs have no fixed bound and
            // could otherwise leave the range of a short.
            p[0] = static_cast<short>(std::clamp(1024 + at(x, y, false), 0.0, 4096.0));
            // Sampling at x - 1.3, y - 0.6 moves the content the other way: what the luma shows at
            // x = 10 appears in the chroma at x = 11.3. The second chroma plane is the first
            // negated, with the same shift.
            p[1] = static_cast<short>(std::clamp(at(x - 1.3, y - 0.6, true), -2048.0, 2047.0));
            p[2] = static_cast<short>(std::clamp(-at(x - 1.3, y - 0.6, true), -2048.0, 2047.0));
        }
    }
    return f;
}

/// The views of an interleaved 4:4:4 frame.
struct FrameViews {
    PlaneView y, cb, cr;
    FrameViews(const std::vector<short>& frame, int w, int h)
        : y{frame.data(), w, h, static_cast<std::ptrdiff_t>(w) * 3, 3}, cb(y), cr(y) {
        cb.data += 1;
        cr.data += 2;
    }
};

/// A layout users feed the estimator and the time a frame of it is to take at most on one thread,
/// the first of a run included: the samples of a Y4M file of `bits` bits as they are read, 4:4:4
/// into interleaved working frames, subsampled chroma (sited as `site_x`, `site_y` say) into
/// planes as stored; with `fields`, each field to an estimator of its own.
struct Layout {
    const char* name;
    int w, h;
    int sub_x, sub_y;
    double site_x, site_y;
    bool fields;
    int bits;
    double ms;
    bool Interleaved() const { return sub_x == 1 && sub_y == 1; }
    int ChromaWidth() const { return (w + sub_x - 1) / sub_x; }
    int ChromaHeight() const { return (h + sub_y - 1) / sub_y; }
    std::size_t Samples() const {
        return static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(ChromaWidth()) * ChromaHeight();
    }
};
// MPEG-2 siting: horizontally with the first luma sample of its pair, vertically between the
// rows; captures' 4:2:2 is co-sited likewise.
constexpr Layout kLayouts[] = {
    {"720x480", 720, 480, 1, 1, 0.0, 0.0, false, 8, 10.0},
    {"1920x1080", 1920, 1080, 1, 1, 0.0, 0.0, false, 8, 20.0},
    {"720x480 4:2:0 mpeg2", 720, 480, 2, 2, -0.5, 0.0, false, 8, 10.0},
    {"720x480 4:2:2 fields", 720, 480, 2, 1, -0.5, 0.0, true, 8, 10.0},
    {"1920x1080 4:2:0", 1920, 1080, 2, 2, -0.5, 0.0, false, 8, 20.0},
    {"1920x1080 4:2:0 10b", 1920, 1080, 2, 2, -0.5, 0.0, false, 10, 20.0},
};
// How far the scene moves right between an interlaced frame's two fields, pixels.
constexpr int kFieldMotion = 2;

/// The stored sample of `bits` bits for a value of Frame's (luma 0..4096 over codes 16..235,
/// chroma -2048..2047 over 16..240), in the working range a Y4M's samples are read to: the
/// estimator's thresholds are in those units, and a picture of less contrast gives it less to
/// fit.
short Stored(double v, bool chroma, int bits) {
    const double code = chroma ? 128 + v * (112.0 / 2048) : 16 + v * (219.0 / 4096);
    const int scale = 1 << (bits - 8);
    const int c = static_cast<int>(std::lround(std::clamp(code * scale, 0.0, 255.0 * scale)));
    return static_cast<short>((c - (1 << (bits - 1))) * (1 << (16 - bits)));
}

/// A frame of layout `l`: for 4:4:4 the working frame; else the luma plane, then Cb's and Cr's,
/// each chroma sample the average of the 4:4:4 chroma over its block ([1 2 1] / 4 around a
/// co-sited column), the rows of the bottom field (fields) from the scene moved.
std::vector<short> LayoutFrame(const Layout& l) {
    const int pad = l.fields ? kFieldMotion : 0, fw = l.w + pad;
    // The frames of a size are made from one picture: making it is most of the bench's own time.
    static std::vector<short> full;
    static int full_w = 0, full_h = 0;
    if (full_w != fw || full_h != l.h) {
        full = Frame(fw, l.h);
        full_w = fw;
        full_h = l.h;
    }
    // Column x of row y in the 4:4:4 frame, of component c: past the edges, the nearest one.
    auto at = [&](int x, int y, int c) {
        const int moved = l.fields && (y & 1) != 0 ? pad : 0;
        const int cx = std::clamp(x + moved, 0, fw - 1);
        return static_cast<double>(full[(static_cast<std::size_t>(y) * fw + cx) * 3 + c]);
    };
    std::vector<short> f(l.Samples());
    if (l.Interleaved()) {
        for (int y = 0; y < l.h; ++y) {
            for (int x = 0; x < l.w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    f[(static_cast<std::size_t>(y) * l.w + x) * 3 + c] = Stored(at(x, y, c), c > 0, l.bits);
                }
            }
        }
        return f;
    }
    for (int y = 0; y < l.h; ++y) {
        for (int x = 0; x < l.w; ++x) {
            f[static_cast<std::size_t>(y) * l.w + x] = Stored(at(x, y, 0), false, l.bits);
        }
    }
    const int cw = l.ChromaWidth(), ch = l.ChromaHeight();
    for (int c = 1; c <= 2; ++c) {
        short* plane = &f[static_cast<std::size_t>(l.w) * l.h + static_cast<std::size_t>(c - 1) * cw * ch];
        for (int j = 0; j < ch; ++j) {
            for (int i = 0; i < cw; ++i) {
                double sum = 0, weight = 0;
                for (int dy = 0; dy < l.sub_y; ++dy) {
                    const int y = std::min(j * l.sub_y + dy, l.h - 1);
                    for (int dx = -1; dx <= 1; ++dx) {
                        const double k = dx == 0 ? 2.0 : 1.0;
                        sum += k * at(i * l.sub_x + dx, y, c);
                        weight += k;
                    }
                }
                plane[static_cast<std::size_t>(j) * cw + i] = Stored(sum / weight, true, l.bits);
            }
        }
    }
    return f;
}

/// A frame of layout `l` handed to its estimators: the frame to the first, or each field to its own.
struct LayoutRun {
    const Layout& l;
    PlaneView y, cb, cr;
    std::unique_ptr<Estimator> e[2];
    LayoutRun(const Layout& layout, const std::vector<short>& frame) : l(layout) {
        if (l.Interleaved()) {
            const FrameViews v(frame, l.w, l.h);
            y = v.y;
            cb = v.cb;
            cr = v.cr;
        } else {
            const int cw = l.ChromaWidth(), ch = l.ChromaHeight();
            const short* chroma = frame.data() + static_cast<std::size_t>(l.w) * l.h;
            y = {frame.data(), l.w, l.h, l.w, 1};
            cb = {chroma, cw, ch, cw, 1};
            cr = {chroma + static_cast<std::size_t>(cw) * ch, cw, ch, cw, 1};
        }
        Renew();
    }
    /// New estimators, as a run starts.
    void Renew() {
        const ChromaGrid grid{l.sub_x, l.sub_y, l.site_x, l.site_y};
        e[0] = std::make_unique<Estimator>(grid);
        e[1] = l.fields ? std::make_unique<Estimator>(grid) : nullptr;
    }
    void Add() {
        if (!l.fields) {
            e[0]->AddFrame(y, cb, cr);
            return;
        }
        for (int parity = 0; parity < 2; ++parity) {
            e[parity]->AddFrame(FieldOf(y, parity), FieldOf(cb, parity), FieldOf(cr, parity));
        }
    }
};

/// What `--first-frame FILE LAYOUT` runs in a process of its own: the frame of kLayouts[LAYOUT]
/// read from FILE, then its estimators' first frame timed, printed in seconds. A run starts in
/// a new process, none of whose storage is mapped yet; a new estimator in this one would find
/// the storage the ones before it freed.
int FirstFrameChild(const char* path, int layout) {
    if (layout < 0 || layout >= static_cast<int>(std::size(kLayouts))) {
        std::fprintf(stderr, "estimate_bench: no layout %d\n", layout);
        return 1;
    }
    const Layout& l = kLayouts[layout];
    std::vector<short> frame(l.Samples());
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr || std::fread(frame.data(), sizeof(short), frame.size(), f) != frame.size()) {
        std::fprintf(stderr, "estimate_bench: cannot read %s\n", path);
        return 1;
    }
    std::fclose(f);
    const auto start = std::chrono::steady_clock::now();
    LayoutRun run(l, frame);
    run.Add();
    std::printf("%.9f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

/// The fastest and the slowest of `runs` first frames, each in a new process running this
/// program; negative times when none could be run.
struct Spread {
    double fastest = -1, slowest = -1;
};
Spread FirstFrameInNewProcess(const char* self, const std::vector<short>& frame, int layout, int runs) {
    char path[] = "/tmp/estimate_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    const std::size_t bytes = frame.size() * sizeof(short);
    const bool written = write(fd, frame.data(), bytes) == static_cast<ssize_t>(bytes);
    close(fd);
    Spread spread;
    for (int run = 0; written && run < runs; ++run) {
        int out[2];
        if (pipe(out) != 0) {
            break;
        }
        const std::string ls = std::to_string(layout);
        const char* const args[] = {self, "--first-frame", path, ls.c_str(), nullptr};
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(self, const_cast<char* const*>(args));
            _exit(127);
        }
        close(out[1]);
        char text[64] = {};
        const ssize_t got = child > 0 ? read(out[0], text, sizeof text - 1) : -1;
        close(out[0]);
        int status = 0;
        if (child > 0) {
            waitpid(child, &status, 0);
        }
        const double t = got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(text) : -1;
        if (t > 0) {
            spread.fastest = spread.fastest < 0 ? t : std::min(spread.fastest, t);
            spread.slowest = std::max(spread.slowest, t);
        }
    }
    unlink(path);
    return spread;
}

/// At the default level, per layout: a run's first frame (in a new process, and with new
/// estimators in this one) and the frames after it, the fastest of five each, with the target
/// met or missed; beside them the slowest of the five new processes, which a machine short of
/// free memory makes slower.
void PrintTargets(const char* self, double round) {
    std::printf("one thread, the default level (%s): a run's first frame and the frames after it, ms; a Y4M's samples of 8 bits\n"
                "(10b: 10), a size alone 4:4:4 working frames, the others the planes as stored, fields both of a frame, each to its own estimator\n",
                CpuLevels()[ActiveCpuLevel()].name);
    std::printf("%-20s %14s %14s %10s %8s %16s\n", "layout", "first, new", "first, new", "next", "target", "");
    std::printf("%-20s %14s %14s %10s %8s %16s\n", "", "process", "estimator", "frames", "", "slowest process");
    for (int layout = 0; layout < static_cast<int>(std::size(kLayouts)); ++layout) {
        const Layout& l = kLayouts[layout];
        const std::vector<short> frame = LayoutFrame(l);
        LayoutRun run(l, frame);
        double first = 1e30, next = 1e30;
        for (int round_index = 0; round_index < 5; ++round_index) {
            first = std::min(first, SecondsPerRound([&] {
                                 run.Renew();
                                 run.Add();
                             }, round));
            run.Renew();
            run.Add();
            next = std::min(next, SecondsPerRound([&] { run.Add(); }, round));
        }
        const Spread fresh = FirstFrameInNewProcess(self, frame, layout, 5);
        const bool met = fresh.fastest > 0 && std::max({fresh.fastest, first, next}) * 1e3 <= l.ms;
        std::printf("%-20s %14.2f %14.2f %10.2f %5.0f ms %-6s %9.2f\n", l.name, fresh.fastest * 1e3, first * 1e3, next * 1e3, l.ms,
                    met ? "met" : "MISSED", fresh.slowest * 1e3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--first-frame") == 0) {
        return FirstFrameChild(argv[2], std::atoi(argv[3]));
    }
    double round = 0.1;
    bool targets_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--round=", 8) == 0) {
            round = std::atof(argv[i] + 8);
        } else if (std::strcmp(argv[i], "--targets") == 0) {
            targets_only = true;
        }
    }
    if (targets_only) {
        PrintTargets("/proc/self/exe", round);
        return 0;
    }
    // Inputs as the fits see them at 1920x1080, measured at half size: rows of 960.
    const int w = 960, n = 19, windows = 118;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-60.0f, 60.0f);
    std::vector<float> rows_data(static_cast<std::size_t>(n) * (w + n)), k(n, 1.0f / n), out(w + n);
    for (float& v : rows_data) {
        v = u(rng);
    }
    std::vector<const float*> rows(n);
    for (int t = 0; t < n; ++t) {
        rows[t] = &rows_data[static_cast<std::size_t>(t) * (w + n)];
    }
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(windows) * kKernelWindow;
    std::vector<float> basis(static_cast<std::size_t>(kVarying) * kKernelWindow * pitch), chroma(basis.size() / kVarying);
    for (float& v : basis) {
        v = u(rng);
    }
    for (float& v : chroma) {
        v = u(rng);
    }
    // The coarse search's inputs at the same size: interleaved gradients and row sums of their
    // energy over a 960x540 plane, the 25 shifts of its wide search against blocks spread over it.
    const int gw = 2 * w, gh = 540, blocks = 400;
    std::vector<float> grad(static_cast<std::size_t>(gw) * gh), energy(static_cast<std::size_t>(w) * gh),
        block_chroma(static_cast<std::size_t>(blocks) * 2 * kCoarseBlock * kCoarseBlock);
    for (float& v : grad) {
        v = u(rng);
    }
    for (float& v : energy) {
        v = std::fabs(u(rng)) * 64.0f;
    }
    for (float& v : block_chroma) {
        v = u(rng);
    }
    std::vector<std::ptrdiff_t> at, e_at;
    for (int sy = -2; sy <= 2; ++sy) {
        for (int sx = -2; sx <= 2; ++sx) {
            at.push_back(-(static_cast<std::ptrdiff_t>(sy) * gw + 2 * sx));
            e_at.push_back(-(static_cast<std::ptrdiff_t>(sy) * w + sx));
        }
    }
    std::vector<double> scores(at.size());
    const int wf = 1920, hf = 1080;
    const std::vector<short> frame = LayoutFrame(kLayouts[1]);
    const PlaneView y{frame.data(), wf, hf, static_cast<std::ptrdiff_t>(wf) * 3, 3};
    PlaneView cb = y, cr = y;
    cb.data += 1;
    cr.data += 2;

    std::printf("window fits' kernels, the coarse search's block scores and the whole estimator per CPU level, "
                "time against the plain row's\n");
    std::printf("%-8s %10s %10s %10s %10s %10s %12s %12s\n", "level", "vertical", "horiz.", "basis", "chroma", "coarse",
                "first frame", "next frames");
    // A whole frame at each level, the levels in turn within each round, so that the machine's
    // swings fall on all of them alike; the first frame also chooses the luma's blur, the next
    // ones reuse it.
    const int levels = static_cast<int>(CpuLevels().size());
    std::vector<double> first(levels, 1e30), next(levels, 1e30);
    for (int round_index = 0; round_index < 5; ++round_index) {
        for (int level = 0; level < levels; ++level) {
            if (EstimateKernelsForLevel(level) == nullptr) {
                continue;
            }
            LimitCpuLevel(level);
            first[level] = std::min(first[level], SecondsPerRound([&] {
                                        Estimator e;
                                        e.AddFrame(y, cb, cr);
                                    }, round));
            Estimator e;
            e.AddFrame(y, cb, cr);
            next[level] = std::min(next[level], SecondsPerRound([&] { e.AddFrame(y, cb, cr); }, round));
        }
    }
    ResetCpuLevel();
    double base[7] = {};
    const EstimateKernels* below = nullptr;
    for (int level = 0; level < levels; ++level) {
        const EstimateKernels* kernels = EstimateKernelsForLevel(level);
        if (kernels == nullptr) {
            continue;
        }
        double t[7];
        t[5] = first[level];
        t[6] = next[level];
        t[0] = SecondsPerRun([&] { kernels->vertical(rows.data(), k.data(), n, 0, w, out.data()); }, round);
        t[1] = SecondsPerRun([&] { kernels->horizontal(rows[0], k.data(), n, 0, w, out.data()); }, round);
        double sums[kBasisSums + kVarying + 2];
        t[2] = SecondsPerRun(
            [&] {
                for (int wx = 0; wx < windows; ++wx) {
                    const float* r[kVarying];
                    for (int b = 0; b < kVarying; ++b) {
                        r[b] = &basis[static_cast<std::size_t>(b) * kKernelWindow * pitch + wx * kKernelWindow];
                    }
                    kernels->basis_sums(r, pitch, sums);
                }
            },
            round);
        t[3] = SecondsPerRun(
            [&] {
                for (int wx = 0; wx < windows; ++wx) {
                    const float* r[kVarying];
                    for (int b = 0; b < kVarying; ++b) {
                        r[b] = &basis[static_cast<std::size_t>(b) * kKernelWindow * pitch + wx * kKernelWindow];
                    }
                    kernels->chroma_sums(&chroma[wx * kKernelWindow], pitch, r, pitch, sums + kBasisSums);
                }
            },
            round);
        t[4] = SecondsPerRun(
            [&] {
                for (int b = 0; b < blocks; ++b) {
                    const int bx = 4 + (b * 37) % (w - 16), by = 4 + (b * 53) % (gh - 16);
                    kernels->coarse_scores(&block_chroma[static_cast<std::size_t>(b) * 2 * kCoarseBlock * kCoarseBlock],
                                           &grad[static_cast<std::size_t>(by) * gw + 2 * bx], gw, at.data(),
                                           &energy[static_cast<std::size_t>(by) * w + bx], e_at.data(), static_cast<int>(at.size()),
                                           1e9f, 32.0f, scores.data());
                }
            },
            round);
        if (level == 0) {
            std::copy(t, t + 7, base);
        }
        std::printf("%-8s", CpuLevels()[level].name);
        for (int i = 0; i < 7; ++i) {
            std::printf(" %*.3f", i < 5 ? 10 : 12, t[i] / base[i]);
        }
        std::printf("%s\n", kernels == below ? "  (the level below's kernels)" : "");
        below = kernels;
    }
    // The windows' normal matrices of the strip above, inverted one at a time and in a batch
    // per level; the copy back of the matrices is in both.
    std::vector<std::array<std::array<double, kInvertSize>, kInvertSize>> normals(windows), work(windows);
    for (int wx = 0; wx < windows; ++wx) {
        const float* r[kVarying];
        for (int b = 0; b < kVarying; ++b) {
            r[b] = &basis[static_cast<std::size_t>(b) * kKernelWindow * pitch + wx * kKernelWindow];
        }
        double s[kBasisSums];
        PlainEstimateKernels().basis_sums(r, pitch, s);
        auto& m = normals[wx];
        m[0][0] = kKernelWindow * kKernelWindow;
        int at_sum = 0;
        for (int i = 0; i < kVarying; ++i, ++at_sum) {
            m[0][i + 1] = m[i + 1][0] = s[at_sum];
        }
        for (int i = 0; i < kVarying; ++i) {
            for (int j = i; j < kVarying; ++j, ++at_sum) {
                m[i + 1][j + 1] = m[j + 1][i + 1] = s[at_sum];
            }
        }
        for (int i = 2; i < kInvertSize; ++i) {
            m[i][i] += 1.0;
        }
    }
    std::vector<unsigned char> solved(windows);
    const double one_at_a_time = SecondsPerRun(
        [&] {
            work = normals;
            for (int wx = 0; wx < windows; ++wx) {
                solved[wx] = InvertOne(reinterpret_cast<double(*)[kInvertSize]>(work[wx].data())) ? 1 : 0;
            }
        },
        round);
    std::printf("inverting the strip's %d normal matrices in batches, time against one at a time (%.2f us):", windows,
                one_at_a_time * 1e6);
    const EstimateKernels* shown = nullptr;
    std::unique_ptr<bool[]> ok = std::make_unique<bool[]>(windows);
    for (int level = 0; level < levels; ++level) {
        const EstimateKernels* kernels = EstimateKernelsForLevel(level);
        if (kernels == nullptr || kernels == shown) {
            continue;
        }
        const double t = SecondsPerRun(
            [&] {
                work = normals;
                kernels->invert(reinterpret_cast<double(*)[kInvertSize][kInvertSize]>(work.data()), windows, ok.get());
            },
            round);
        std::printf(" %s %.3f", CpuLevels()[level].name, t / one_at_a_time);
        shown = kernels;
    }
    std::printf("\n");
    std::printf("plain row: vertical %.2f us (%d taps, %d wide), horizontal %.2f us, basis sums %.2f us and chroma sums %.2f us "
                "(a strip of %d windows), coarse scores %.2f us (%d blocks, %d shifts), first frame %.1f ms, next frames %.1f ms\n",
                base[0] * 1e6, n, w, base[1] * 1e6, base[2] * 1e6, base[3] * 1e6, windows, base[4] * 1e6, blocks,
                static_cast<int>(at.size()), base[5] * 1e3, base[6] * 1e3);
    PrintTargets("/proc/self/exe", round);
    return 0;
}
