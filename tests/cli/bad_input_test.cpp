// Everything a user can get wrong, in one table: each case must end with a message that says
// what is wrong, a non-zero exit and no crash, and must leave the output file as it was.
#include <gtest/gtest.h>

#include <png.h>

#include "cli/png_io.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

// Feeds the program broken files, unusable options and clashing file names, and checks that it
// refuses them without touching what is on disk. Small builders make valid Y4M and PNG bytes, and
// the case table cuts, splices or replaces parts of them to spoil the input. One test then walks
// the table: for each case it fills a fresh directory, runs the apply command, and compares the
// exit status, the message and the directory with what the case expects.
std::string GoodY4m(int frames) { return MakeY4m("YUV4MPEG2 W4 H2 F25:1 C444", 4, 2, 8, frames, 1); }

std::string GoodPng() {
    PngImage image = MakeRgb8(5, 4);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        // The step 37 is odd, so the values run through all 256 codes before one repeats: 0, 37,
        // 74 and so on, with sample 7 wrapping from 259 to 3.
        image.samples[i] = static_cast<std::uint16_t>(i * 37 % 256);
    }
    return EncodePng(image);
}

std::string GreyPng() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 4;
    // One byte a pixel, so the 4x4 image takes exactly the 16 bytes below, and a row stride of 0
    // tells libpng the rows are packed.
    image.format = PNG_FORMAT_GRAY;
    const std::vector<png_byte> pixels(16, 100);
    png_alloc_size_t size = 0;
    // With no buffer libpng only reports the size it needs; the second call writes into a string
    // of that size, which is then cut to the bytes written.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

struct BadCase {
    const char* name;
    std::string input;                   ///< written to the input file
    std::vector<std::string> options;    ///< before INPUT OUTPUT
    std::vector<const char*> message;    ///< each must appear on standard error
    // The value "=missing" makes the test name a file that it never creates.
    const char* input_name = "in.y4m";
    const char* output_name = "out.y4m";  ///< "=input" names the input itself
};

std::vector<BadCase> Cases() {
    // One frame without the stream header: the line FRAME with its newline, 6 bytes, then 4 * 2 *
    // 3 = 24 samples. Cases put their own header in front, and substr(6) drops the FRAME line to
    // leave the samples alone.
    const std::string frame = GoodY4m(1).substr(GoodY4m(1).find('\n') + 1);
    // Three frames, so the frame numbers in the messages can be checked: 10 bytes cut from the end
    // fall in frame 3, and a stray FRAM after the end is read as the start of frame 4.
    const std::string good = GoodY4m(3);
    const std::string png = GoodPng();
    // Cases that leave out the last two members read in.y4m and write out.y4m. Limits are tried
    // just past their edge where the message quotes them, such as 129 for -128..128. The
    // 32768x32768 case has sides that are each within the limit, but at 16 bits a frame needs
    // 32768 * 32768 * 6 bytes, which is 6 GiB and does not fit in 32 bits.
    return {
        {"no magic", "YUV4MPEG W4 H2 C444\n" + frame, {}, {"not a Y4M stream", "YUV4MPEG2"}},
        {"empty input", "", {}, {"is empty"}},
        {"missing width", "YUV4MPEG2 H2 C444\n" + frame, {}, {"no width W"}},
        {"missing height", "YUV4MPEG2 W4 C444\n" + frame, {}, {"no height H"}},
        {"empty width", "YUV4MPEG2 W H2 C444\n" + frame, {}, {"width W is empty"}},
        {"zero width", "YUV4MPEG2 W0 H2 C444\n" + frame, {}, {"width W 0 is not positive"}},
        {"negative height", "YUV4MPEG2 W4 H-2 C444\n" + frame, {}, {"height H -2 is not positive"}},
        {"width not a number", "YUV4MPEG2 W4x H2 C444\n" + frame, {}, {"width W '4x' is not a number"}},
        {"absurd width", "YUV4MPEG2 W99999999999999999999999 H2 C444\n", {}, {"absurdly large"}},
        {"width beyond the limit", "YUV4MPEG2 W40000 H2 C444\n", {}, {"width W 40000 is larger than 32768"}},
        {"frame size overflows", "YUV4MPEG2 W32768 H32768 C444p16\n", {}, {"32768x32768", "too large"}},
        {"unknown colour space", "YUV4MPEG2 W4 H2 Cfoo\n" + frame, {}, {"unknown colour space 'Cfoo'", "yuv444p"}},
        {"no colour space is 4:2:0", "YUV4MPEG2 W4 H2\n" + frame, {}, {"4:2:0", "-pix_fmt yuv444p"}},
        {"4:2:0", "YUV4MPEG2 W4 H2 C420jpeg\n" + frame, {}, {"C420jpeg is 4:2:0", "-pix_fmt yuv444p"}},
        {"4:2:2 at 10 bits", "YUV4MPEG2 W4 H2 C422p10\n" + frame, {}, {"C422p10 is 4:2:2", "-pix_fmt"}},
        {"mono", "YUV4MPEG2 W4 H2 Cmono\n" + frame, {}, {"Cmono is mono", "-pix_fmt"}},
        {"header without end of line", "YUV4MPEG2 W4 H2 C444" + std::string(5000, 'x'), {}, {"no end of line"}},
        {"header but no frames", "YUV4MPEG2 W4 H2 C444\n", {}, {"holds no frames"}},
        {"bad FRAME line", "YUV4MPEG2 W4 H2 C444\nFRAMX\n" + frame.substr(6), {}, {"frame 1: bad FRAME line"}},
        {"bad FRAME line later", good + "FRAM", {}, {"frame 4: bad FRAME line"}},
        {"truncated last frame", good.substr(0, good.size() - 10), {}, {"frame 3 is truncated", "10 bytes missing"}},
        {"truncated before the first sample", good.substr(0, good.find("FRAME") + 6), {},
         {"frame 1 is truncated", "24 bytes missing"}},
        {"PNG signature, then garbage", png.substr(0, 8) + std::string(40, 'z'), {}, {"broken PNG"}, "in.png",
         "out.png"},
        {"truncated PNG", png.substr(0, png.size() / 2), {}, {"broken PNG"}, "in.png", "out.png"},
        {"not a PNG", "just text", {}, {"not a PNG image"}, "in.png", "out.png"},
        {"grey PNG", GreyPng(), {}, {"grey image has no colour"}, "in.png", "out.png"},
        {"PNG in, Y4M out", png, {}, {"OUTPUT must be a .png file"}, "in.png", "out.y4m"},
        {"Y4M in, PNG out", good, {}, {"must be Y4M too"}, "in.y4m", "out.png"},
        {"Cb horizontal out of range", good, {"--cb", "129,0"}, {"--cb", "horizontal offset 129", "-128..128"}},
        {"Cr vertical out of range", good, {"--cr", "0,-200"}, {"--cr", "vertical offset -200", "-128..128"}},
        {"offset past int", good, {"--cb", "99999999999,0"}, {"--cb", "-128..128"}},
        {"one number only", good, {"--cb", "4"}, {"--cb", "expected H,V"}},
        {"three numbers", good, {"--cr", "1,2,3"}, {"--cr", "expected H,V"}},
        {"not numbers", good, {"--cb", "a,b"}, {"--cb", "not a whole number"}},
        {"half pixel written as a fraction", good, {"--cr", "0.5,0"}, {"--cr", "not a whole number"}},
        {"no threads", good, {"--threads", "0"}, {"--threads"}},
        {"unknown kernel level", good, {"--cpu", "avx1024"}, {"--cpu"}},
        {"unknown matrix", good, {"--matrix", "2020"}, {"--matrix"}},
        {"output is the input", good, {}, {"is the input file itself"}, "in.y4m", "=input"},
        {"preview is the input", good, {"--preview", "=input"}, {"--preview"}},
        {"no such input", "", {}, {"cannot open"}, "=missing"},
    };
}

// Expectations here do not stop the loop, so one failing case still lets the later ones run, and
// the trace tells which case failed.
TEST(BadInput, EveryCaseFailsCleanlyAndLeavesTheOutputAlone) {
    for (const BadCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = std::string(c.input_name) == "=missing" ? dir.Path("missing.y4m") : dir.Path(c.input_name);
        if (std::string(c.input_name) != "=missing") {
            WriteFile(in, c.input);
        }
        const std::string out = std::string(c.output_name) == "=input" ? in : dir.Path(c.output_name);
        // When the output is the input, writing the old text here would replace the very bytes the
        // case is about.
        if (out != in) {
            WriteFile(out, "an older file that must survive");
        }
        // Taken after the setup and before the run, so that a leftover temporary file or a preview
        // shows up as a difference.
        const std::vector<std::string> before = dir.List();
        std::vector<std::string> args = {"apply"};
        for (const std::string& o : c.options) {
            args.push_back(o == "=input" ? in : o);
        }
        args.push_back(in);
        args.push_back(out);

        const RunResult r = RunTavrelin(args);
        // Checked apart from the next line, because -1 is also non-zero and a crash would
        // otherwise pass as a refusal.
        EXPECT_NE(r.status, -1) << "crashed; stderr: " << r.err;
        EXPECT_NE(r.status, 0);
        // The message is the first line; the option parser may add a pointer to --help.
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        for (const char* part : c.message) {
            EXPECT_NE(first_line.find(part), std::string::npos) << "stderr lacks \"" << part << "\": " << r.err;
        }
        // Two line ends leave room for the message and the pointer to --help, and no more.
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(dir.List(), before) << "files were added or removed";
        if (out != in) {
            EXPECT_EQ(ReadFile(out), "an older file that must survive");
        } else {
            // Here the input doubles as the output, so it must still hold the bytes the case
            // wrote.
            EXPECT_EQ(ReadFile(in), c.input);
        }
    }
}

}  // namespace
}  // namespace tav::test
