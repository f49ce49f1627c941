// The program's command line (app.cpp and options.cpp): the commands and their options, each
// mistake refused with exit status 2 and a message that names it, and the offsets held to the
// ranges the filter's record declares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

std::string GoodY4m(int frames) { return MakeY4m("YUV4MPEG2 W4 H2 F25:1 C444", 4, 2, 8, frames, 1); }

// The message is matched as a substring, so a case can quote a whole sentence or only the word
// that must be named, as with avx1024.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;  ///< "=in" and "=out" stand for a good input and an old output
    const char* message;            ///< must appear on the first line of standard error
};

TEST(BadCommandLine, ExitsWithTwoAndNamesTheRealProblem) {
    // Both kinds of empty value are covered: an empty file name and an empty offset each reach the
    // program as an argument of length zero. The range cases sit one step outside the limits, such
    // as 0 and 257 for 1..256.
    const BadCommandLine cases[] = {
        {"no command", {}, "subcommand is required"},
        {"unknown command", {"frobnicate", "=in", "=out"}, "unknown command 'frobnicate'; the commands are apply"},
        {"offset out of range", {"apply", "--cb", "129,0", "=in", "=out"}, "--cb '129,0': the horizontal offset 129 is outside -128..128"},
        {"empty offset", {"apply", "--cb", "", "=in", "=out"}, "--cb '': expected H,V"},
        {"threads not a number", {"apply", "--threads", "abc", "=in", "=out"}, "--threads 'abc' is not a whole number"},
        {"threads beyond the range", {"apply", "--threads", "257", "=in", "=out"}, "--threads 257 is outside 1..256"},
        {"no threads", {"apply", "--threads", "0", "=in", "=out"}, "--threads 0 is outside 1..256"},
        {"unknown kernel level", {"apply", "--cpu", "avx1024", "=in", "=out"}, "avx1024"},
        {"empty INPUT", {"apply", "", "=out"}, "INPUT is an empty name"},
        {"empty OUTPUT", {"apply", "=in", ""}, "OUTPUT is an empty name"},
        {"empty preview", {"apply", "--preview", "", "=in", "=out"}, "--preview is an empty name"},
        {"preview on standard output", {"apply", "--preview", "-", "=in", "=out"}, "--preview needs a file name"},
        {"OUTPUT is the input", {"apply", "=in", "=in"}, "is the input file itself"},
        {"no OUTPUT", {"apply", "=in"}, "OUTPUT is required"},
        {"one argument too many", {"apply", "=in", "=out", "more"}, "more"},
        {"--frames without --auto", {"apply", "--frames", "5", "=in", "=out"}, "--frames tells --auto how many frames"},
        {"--auto frames not a number", {"apply", "--auto", "--frames", "x", "=in", "=out"}, "--frames 'x' is not a whole number"},
        {"unknown field mode", {"apply", "--fields", "weave", "=in", "=out"}, "--fields: weave not in {auto,frame,tff,bff}"},
        {"bottom field offsets with whole frames", {"apply", "--fields", "frame", "--cr-bottom", "0,2", "=in", "=out"},
         "--cr-bottom sets the bottom field's offsets, but --fields frame moves whole frames"},
        {"bottom field offset out of range", {"apply", "--fields", "tff", "--cb-bottom", "0,-129", "=in", "=out"},
         "--cb-bottom '0,-129': the vertical offset -129 is outside -128..128"},
        {"empty bottom field offset", {"apply", "--fields", "bff", "--cr-bottom", "", "=in", "=out"}, "--cr-bottom '': expected H,V"},
#if !defined(_WIN32)
        {"a plug-in on the native build", {"apply", "--plugin", "x.auf", "=in", "=out"},
         "--plugin loads a Windows DLL and works in the Windows build (tavrelin.exe) only"},
#endif
        {"estimate without INPUT", {"estimate"}, "INPUT is required"},
        {"estimate of an empty name", {"estimate", ""}, "INPUT is an empty name"},
        {"estimate frames beyond the range", {"estimate", "--frames", "100001", "=in"}, "--frames 100001 is outside 1..100000"},
        {"--siting without --auto", {"apply", "--siting", "centre", "=in", "=out"}, "--siting tells --auto where the chroma sits"},
        {"unknown siting", {"estimate", "--siting", "left", "=in"}, "--siting: left not in {auto,centre,cosited,topleft}"},
    };
    // Each case gets its own directory with a valid input and an old output, so that the command
    // line is the only thing wrong.
    for (const BadCommandLine& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir.Path("in.y4m"), GoodY4m(2));
        WriteFile(dir.Path("out.y4m"), "an older file that must survive");
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            // Only an argument that is exactly "=in" or "=out" is replaced; all others, the empty
            // string among them, go through unchanged.
            args.push_back(a == "=in" ? dir.Path("in.y4m") : a == "=out" ? dir.Path("out.y4m") : a);
        }
        const RunResult r = RunTavrelin(args);
        // The exact status matters: 2 marks a mistake in the command line, so another non-zero
        // status fails the case too.
        EXPECT_EQ(r.status, 2) << r.err;
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first_line.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir.Path("out.y4m")), "an older file that must survive");
        // The whole listing is compared, so a new file, such as a preview or a temporary, fails
        // the case even when the old output is intact.
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.y4m", "out.y4m"}));
    }
}

/// A filter record with narrower sliders than ours, as another build of the plug-in might
/// declare: the options must be held to what the record says.
class NarrowFilter : public FilterHost {
public:
    // Each track gets a range one step narrower at both ends than the track before: -64..64, then
    // -63..63, -62..62 and so on. An offset checked against the wrong slider therefore gives a
    // wrong answer at the edges. The record points into this object's own arrays, and is adopted
    // only after its ranges and counts are filled in.
    NarrowFilter() {
        for (int i = 0; i < TRACK_COUNT; ++i) {
            s_[i] = -64 + i;
            e_[i] = 64 - i;
        }
        record_.track_n = TRACK_COUNT;
        record_.track_s = s_;
        record_.track_e = e_;
        record_.check_n = CHECK_COUNT;
        Adopt(&record_);
    }
    std::string Describe() const override { return "narrow"; }

private:
    // Value-initialised, so the fields the constructor does not set are zero or null.
    FILTER_DLL record_{};
    int s_[TRACK_COUNT];
    int e_[TRACK_COUNT];
};

TEST(Options, OffsetsAreCheckedAgainstTheRecordsSliderRanges) {
    const NarrowFilter narrow;
    struct Case {
        const char* cb;
        const char* cr;
        const char* error;  ///< nullptr: accepted
    };
    // Ranges: Cb H -64..64, Cr H -63..63, Cb V -62..62, Cr V -61..61.
    const Case cases[] = {
        {"64,-62", "-63,61", nullptr},
        {"+4,0", "", nullptr},
        {"65,0", "", "--cb '65,0': the horizontal offset 65 is outside -64..64"},
        {"0,63", "", "--cb '0,63': the vertical offset 63 is outside -62..62"},
        {"", "64,0", "--cr '64,0': the horizontal offset 64 is outside -63..63"},
        {"", "0,-62", "--cr '0,-62': the vertical offset -62 is outside -61..61"},
        {"", " 1,2", "not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cb) + " / " + c.cr);
        ApplyOptions options;
        // An empty cell means that the option is not given at all. That differs from an option
        // given an empty value, which is refused with "expected H,V".
        if (*c.cb) {
            options.offsets[0] = c.cb;
        }
        if (*c.cr) {
            options.offsets[1] = c.cr;
        }
        if (c.error == nullptr) {
            const FilterSettings s = SettingsFrom(options, narrow);
            int h = 0, v = 0;
            if (*c.cb) {
                // The expected pair comes from the parser itself, given the record's Cb ranges as
                // literals; "64,-62" must put 64 in the horizontal track and -62 in the vertical
                // one, both right at the edge of their ranges.
                ParseOffsetPair(kOffsetOptions[0], c.cb, {-64, 64}, {-62, 62}, h, v);
                EXPECT_EQ(s.track[TRACK_CB_H], h);
                EXPECT_EQ(s.track[TRACK_CB_V], v);
            }
            continue;
        }
        try {
            SettingsFrom(options, narrow);
            // Reached only when the call above did not throw, which means a bad offset was let
            // through.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Four different values with mixed signs, so that swapping the planes or the directions
    // changes at least one track. The first offset string is Cb and the second Cr, each horizontal
    // before vertical.
    ApplyOptions options;
    options.offsets[0] = "-7,3";
    options.offsets[1] = "5,-4";
    options.edge_fill = true;
    const FilterSettings s = SettingsFrom(options, *BuiltInFilter());
    EXPECT_EQ(s.track[TRACK_CB_H], -7);
    EXPECT_EQ(s.track[TRACK_CB_V], 3);
    EXPECT_EQ(s.track[TRACK_CR_H], 5);
    EXPECT_EQ(s.track[TRACK_CR_V], -4);
    EXPECT_TRUE(s.edge_fill);
}

}  // namespace
}  // namespace tav::test
