// The run's own parts, in process: the pipeline's bounds and failures, and the progress line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/thread_ladder.h"
#include "cli/run/pipeline.h"
#include "cli/run/progress.h"
#include "cli/run/thread.h"
#include "cli/io/y4m.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

/// A stream in memory, read through the real Y4M reader.
class MemoryInput {
public:
    explicit MemoryInput(const std::string& data) : data_(data), file_(fmemopen(data_.data(), data_.size(), "rb")) {}
    ~MemoryInput() { std::fclose(file_); }
    std::FILE* get() const { return file_; }

private:
    std::string data_;
    std::FILE* file_;
};

/// Counts and optionally slows down or fails the writes.
class TestWriter : public FrameWriter {
public:
    void Write(const RawFrame& raw) override {
        if (raw.index == fail_at) {
            throw Error("disk full");
        }
        std::this_thread::sleep_for(delay);
        written.push_back(raw.index);
    }
    void Finish() override { finished = true; }

    std::chrono::microseconds delay{0};
    long long fail_at = -1;
    std::vector<long long> written;
    bool finished = false;
};

TEST(Pipeline, FramesInFlightStayBoundedOnALongStream) {
    const std::string y4m = MakeY4m("YUV4MPEG2 W16 H8 C444", 16, 8, 8, 120, 5);
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        MemoryInput in(y4m);
        Y4mReader reader(in.get(), "stream", std::nullopt);
        TestWriter writer;
        writer.delay = std::chrono::microseconds(200);  // a slow consumer lets the reader race ahead
        auto filter = BuiltInFilter();
        FilterSettings settings;
        settings.track[TRACK_CB_H] = 3;
        filter->Configure(settings);
        PipelineOptions options;
        options.threads = threads;
        const PipelineStats stats = RunPipeline(reader, writer, *filter, options);
        EXPECT_EQ(stats.frames, 120);
        EXPECT_TRUE(writer.finished);
        const int limit = threads * options.frames_per_thread;
        EXPECT_LE(stats.peak_in_flight, limit);
        EXPECT_LE(stats.frame_buffers, limit + 1);
        ASSERT_EQ(writer.written.size(), 120u);
        for (long long i = 0; i < 120; ++i) {
            ASSERT_EQ(writer.written[i], i);
        }
    }
}

TEST(Pipeline, AFailureAnywhereStopsTheRunAndIsReported) {
    const std::string good = MakeY4m("YUV4MPEG2 W8 H4 C444", 8, 4, 8, 30, 6);
    struct Case {
        const char* name;
        std::string input;
        long long fail_write_at;
        const char* message;
        std::size_t written;  ///< frames that reach the writer before the error, on any thread count
    };
    const Case cases[] = {
        {"write fails", good, 7, "disk full", 7},
        {"input truncated", good.substr(0, good.size() - 3), -1, "frame 30 is truncated", 29},
        {"bad FRAME line", good.substr(0, good.size() - 2 * (8 * 4 * 3 + 6)) + "FRAMX\n", -1,
         "frame 29: bad FRAME line", 28},
    };
    for (const Case& c : cases) {
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            MemoryInput in(c.input);
            Y4mReader reader(in.get(), "stream", std::nullopt);
            TestWriter writer;
            writer.fail_at = c.fail_write_at;
            auto filter = BuiltInFilter();
            filter->Configure({});
            PipelineOptions options;
            options.threads = threads;
            try {
                RunPipeline(reader, writer, *filter, options);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
            EXPECT_FALSE(writer.finished);
            ASSERT_EQ(writer.written.size(), c.written);
            for (std::size_t i = 0; i < c.written; ++i) {
                EXPECT_EQ(writer.written[i], static_cast<long long>(i));
            }
        }
    }
}

TEST(Pipeline, TheMemoryBudgetCapsWorkersThenFramesInFlight) {
    constexpr std::size_t k1080 = 1920 * 1080;
    constexpr std::size_t k4k = 3840 * 2160;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    struct Case {
        const char* name;
        int threads;
        std::size_t pixels;
        std::size_t stored;
        std::uint64_t budget;
        int workers;
        int frames;
    };
    // A worker's two working frames take 12 bytes a pixel; a frame in flight its stored bytes,
    // and with a single worker its working samples too.
    const Case cases[] = {
        {"no budget", 16, k1080, 3 * k1080, 0, 16, 32},
        {"a budget that holds everything", 16, k1080, 3 * k1080, 64 * kGiB, 16, 32},
        {"one thread, exactly its need", 1, k1080, 3 * k1080, 24 * k1080, 1, 2},
        {"one thread, a byte short", 1, k1080, 3 * k1080, 24 * k1080 - 1, 1, 1},
        {"4K 16-bit in half of 2 GB", 16, k4k, 6 * k4k, kGiB, 7, 7},
        {"4K 16-bit in half of 4 GB", 16, k4k, 6 * k4k, 2 * kGiB, 14, 15},
        {"room for nothing", 8, k4k, 6 * k4k, 1000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelinePlan plan = PlanPipeline(c.threads, 2, c.pixels * sizeof(PIXEL_YC), c.stored, c.budget);
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.frames_in_flight, c.frames);
        EXPECT_EQ(plan.io_converts, plan.workers == 1);
        if (c.budget != 0 && c.frames > 1) {
            EXPECT_LE(plan.bytes, c.budget);
        }
    }
    // More budget never means fewer workers or frames.
    PipelinePlan last = PlanPipeline(16, 2, k4k * sizeof(PIXEL_YC), 6 * k4k, 1);
    for (std::uint64_t budget = 64 << 20; budget <= 4 * kGiB; budget += 64 << 20) {
        const PipelinePlan plan = PlanPipeline(16, 2, k4k * sizeof(PIXEL_YC), 6 * k4k, budget);
        EXPECT_GE(plan.workers, last.workers) << budget;
        EXPECT_TRUE(plan.workers > last.workers || plan.frames_in_flight >= last.frames_in_flight) << budget;
        last = plan;
    }
}

TEST(Pipeline, EveryThreadsStackIsInThePlanAndAPlanThatCannotFitSaysSo) {
    constexpr std::size_t kFrame = 1000;      // a working frame and a stored one
    constexpr std::size_t kStack = 320 << 10;  // one thread's reservation
    struct Case {
        const char* name;
        std::uint64_t budget;
        int workers;
        int frames;
        bool fits;
    };
    // Four workers and eight frames: five stacks (the writer's too), eight working frames and
    // eight stored ones.
    const std::uint64_t four = 5 * kStack + 16 * kFrame;
    // One worker and one frame: two stacks, the scratch frame, and the frame with its samples.
    const std::uint64_t one = 2 * kStack + 3 * kFrame;
    const Case cases[] = {
        {"four workers' stacks and frames", four, 4, 8, true},
        {"a byte short of them", four - 1, 4, 7, true},
        {"one worker, exactly", one, 1, 1, true},
        {"one worker, a byte short", one - 1, 1, 1, false},
        {"not even the stacks", kStack, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PipelinePlan plan = PlanPipeline(16, 2, kFrame, kFrame, c.budget, kStack);
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.frames_in_flight, c.frames);
        EXPECT_EQ(plan.fits, c.fits);
        EXPECT_EQ(plan.bytes <= c.budget, c.fits) << plan.bytes;
    }
}

TEST(Pipeline, TheMessageOfThreadsThatCannotStartCountsWhatStartedAndHintsAtWhatWould) {
    struct Case {
        int workers;
        int started;  ///< of the workers and the writer
        int hint;     ///< 0: none
    };
    const Case cases[] = {{2, 2, 1}, {64, 30, 15}, {4, 0, 0}, {1, 1, 0}, {8, 3, 1}, {3, 3, 1}, {2, 1, 0}};
    const std::system_error e(std::make_error_code(std::errc::resource_unavailable_try_again));
    for (const Case& c : cases) {
        const std::string text = ThreadStartError(c.workers, c.started, e).what();
        SCOPED_TRACE(text);
        // The writer comes on top of the workers.
        EXPECT_EQ(text.rfind("cannot start " + std::to_string(c.workers + 1) + " threads (", 0), 0u);
        EXPECT_NE(text.find((c.started == 0 ? std::string("none") : std::to_string(c.started)) + " started"),
                  std::string::npos);
        const std::size_t at = text.find("try --threads ");
        if (c.hint == 0) {
            EXPECT_EQ(at, std::string::npos);
            EXPECT_NE(text.find("the system allows no more threads"), std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        const int hint = std::atoi(text.c_str() + at + 14);
        EXPECT_EQ(hint, c.hint);
        // A run with the hint needs one thread more than it, and no more than started.
        EXPECT_LE(hint + 1, c.started);
        EXPECT_LT(hint, c.workers);
    }
}

TEST(Bench, TheThreadLadderEndsOnTheCoreCountForAnyCount) {
    for (int cores = 1; cores <= 64; ++cores) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        std::vector<int> ladder;
        // A ladder longer than the powers of two up to 64 and the count itself does not end.
        for (int t = 1; t != 0 && ladder.size() <= 8; t = NextThreadCount(t, cores)) {
            ASSERT_TRUE(ladder.empty() || t > ladder.back()) << t;
            ladder.push_back(t);
        }
        ASSERT_LE(ladder.size(), 8u);
        EXPECT_EQ(ladder.front(), 1);
        EXPECT_EQ(ladder.back(), cores);
        for (std::size_t i = 1; i + 1 < ladder.size(); ++i) {
            EXPECT_EQ(ladder[i], 2 * ladder[i - 1]);
        }
    }
}

TEST(Pipeline, ATightBudgetGivesTheSameFramesWithFewerHeld) {
    const std::string y4m = MakeY4m("YUV4MPEG2 W64 H32 C444", 64, 32, 8, 40, 8);
    auto filter = BuiltInFilter();
    FilterSettings settings;
    settings.track[TRACK_CR_V] = -5;
    filter->Configure(settings);
    std::string outputs[2];
    // None; two workers and three frames, beside the stacks of the workers and the writer.
    const std::uint64_t budgets[2] = {0, 70000 + 3 * kThreadReservation};
    for (int i = 0; i < 2; ++i) {
        MemoryInput in(y4m);
        Y4mReader reader(in.get(), "stream", std::nullopt);
        char* data = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&data, &size);
        Y4mWriter writer(out, reader.Y4m().Header());
        PipelineOptions options;
        options.threads = 8;
        options.memory_budget = budgets[i];
        const PipelineStats stats = RunPipeline(reader, writer, *filter, options);
        std::fclose(out);
        outputs[i].assign(data, size);
        std::free(data);
        EXPECT_EQ(stats.frames, 40);
        EXPECT_LE(stats.peak_in_flight, stats.plan.frames_in_flight);
        EXPECT_LE(stats.frame_buffers, stats.plan.frames_in_flight);
        if (budgets[i] != 0) {
            EXPECT_EQ(stats.plan.workers, 2);
            EXPECT_EQ(stats.plan.frames_in_flight, 3);
        }
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

/// The bytes of the whole of `f`, from its start, equal `want`; read in pieces, so that a test
/// under a memory limit needs no copy of them.
[[maybe_unused]] bool FileHolds(std::FILE* f, const std::string& want) {
    std::rewind(f);
    char piece[1 << 16];
    std::size_t at = 0;
    while (const std::size_t n = std::fread(piece, 1, sizeof piece, f)) {
        if (at + n > want.size() || want.compare(at, n, piece, n) != 0) {
            return false;
        }
        at += n;
    }
    return at == want.size();
}

TEST(PipelineDeathTest, WhereThePlansBuffersCannotBeHadASmallerPlanRunsInstead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One heap, as the program has under a limit (ShareOneHeapUnderAddressLimit): the child runs
    // this test alone from its start, before any thread has a heap of its own.
    mallopt(M_ARENA_MAX, 1);
    // 16 workers would hold 77 MB; the limit leaves 48 MB, and the budget, unknown, does not
    // say so: as in a 32-bit address space cut into pieces, the allocation is what tells.
    const std::string y4m = MakeY4m("YUV4MPEG2 W512 H512 C444", 512, 512, 8, 10, 4);
    auto filter = BuiltInFilter();
    FilterSettings settings;
    settings.track[TRACK_CB_H] = 7;
    settings.track[TRACK_CR_V] = -3;
    filter->Configure(settings);
    auto run = [&](int threads, std::FILE* out) {
        MemoryInput in(y4m);
        Y4mReader reader(in.get(), "stream", std::nullopt);
        Y4mWriter writer(out, reader.Y4m().Header());
        PipelineOptions options;
        options.threads = threads;
        return RunPipeline(reader, writer, *filter, options);
    };
    std::string want;
    {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        run(1, out);
        std::fseek(out, 0, SEEK_END);
        want.resize(static_cast<std::size_t>(std::ftell(out)));
        std::rewind(out);
        ASSERT_EQ(std::fread(want.data(), 1, want.size(), out), want.size());
        std::fclose(out);
    }
    auto limited = [&] {
        std::FILE* out = std::tmpfile();
        unsigned long long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (out == nullptr || statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1) {
            std::_Exit(2);
        }
        std::fclose(statm);
        const rlim_t used = static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)));
        const rlimit limit{used + (rlim_t{48} << 20), used + (rlim_t{48} << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::_Exit(3);
        }
        const PipelineStats stats = run(16, out);
        std::_Exit(stats.frames == 10 && stats.plan.workers < 16 && FileHolds(out, want) ? 0 : 1);
    };
    EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Progress, LineShowsFramesRateAndWhatIsLeft) {
    struct Case {
        long long frames;
        std::optional<long long> total;
        double seconds;
        const char* want;
    };
    const Case cases[] = {
        {50, 200, 2.0, "frame 50/200 (25%), 25.0 fps, 0:06 left"},
        {200, 200, 8.0, "frame 200/200 (100%), 25.0 fps"},
        {30, std::nullopt, 1.5, "frame 30, 20.0 fps"},
        {10, 10000, 1.0, "frame 10/10000 (0%), 10.0 fps, 16:39 left"},
        {0, 10, 0.0, "frame 0/10 (0%), 0.0 fps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Progress::Line(c.frames, c.total, c.seconds), c.want);
    }
}

}  // namespace
}  // namespace tav::test
