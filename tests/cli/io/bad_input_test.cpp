// Everything a user can get wrong, in one table: each case must end with a message that says
// what is wrong, a non-zero exit and no crash, and must leave the output file as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/io/png_io.h"
#include "tests/cli/support.h"

namespace tav::test {
namespace {

// A frame here is "FRAME" and its newline, 6 bytes, and three planes of 4x2 samples, 24 bytes: 30
// in all. Byte counts expected in the table rest on this.
std::string GoodY4m(int frames) { return MakeY4m("YUV4MPEG2 W4 H2 F25:1 C444", 4, 2, 8, frames, 1); }

std::string GoodPng() {
    PngImage image = MakeRgb8(5, 4);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        // The values spread over the 8-bit range without repeating, since 37 is odd and the
        // picture's 60 samples are fewer than 256: sample 6 is 222, and sample 7 wraps from 259 to
        // 3.
        image.samples[i] = static_cast<std::uint16_t>(i * 37 % 256);
    }
    return EncodePng(image);
}

// Encodes a 4x4 picture of one grey value with libpng's simplified interface. A first write
// without a buffer only reports the size needed; the second fills a string of that size.
std::string GreyPng() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 4;
    image.format = PNG_FORMAT_GRAY;
    const std::vector<png_byte> pixels(16, 100);
    png_alloc_size_t size = 0;
    // A row stride of 0 tells libpng that the rows are packed without gaps, which fits 16 one-byte
    // pixels.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    // The second call has set size to the bytes it really wrote, which may be fewer.
    out.resize(size);
    return out;
}

// The members with defaults come last, so a Y4M row can stop after message. Names with a leading =
// are resolved by the test, because the scratch folder's path is not known when the table is
// built. "=missing" as input names a file that is not created.
struct BadCase {
    const char* name;
    std::string input;                   ///< written to the input file
    std::vector<std::string> options;    ///< before INPUT OUTPUT; "=input", "=output", "=output-link"
                                         ///< and "=folder" stand for those paths
    std::vector<const char*> message;    ///< each must appear on standard error
    const char* input_name = "in.y4m";    ///< "=folder": a folder
    const char* output_name = "out.y4m";  ///< "=input" names the input itself, "=input-link" a link
                                          ///< to it, "=folder" a folder; "-" standard output
};

/// Text chunks of a few kilobytes each that inflate to 71 MB in all.
std::string SwollenText() {
    // The keyword's end and the compression method are both zero bytes, so the length 9 is given:
    // 7 letters and 2 zeros.
    const std::string text = ChunkBytes("zTXt", std::string("Comment\0\0", 9) + Deflate(std::string(7900000, 'a')));
    std::string chunks;
    // Nine texts of 7,900,000 bytes make 71,100,000, past the 64 MiB budget of 67,108,864, while
    // eight would make 63,200,000 and fit. The total breaks the budget and no single chunk does.
    for (int i = 0; i < 9; ++i) {
        chunks += text;
    }
    return chunks;
}

// The expected words name the error itself, so a run that fails for another reason does not pass
// its row. Many rows with a bad header still carry a whole frame, so that a lack of data cannot be
// the reason for the failure.
std::vector<BadCase> Cases() {
    // Everything after the header's newline: one whole frame, FRAME line included, to set behind a
    // hand-written header. Where a row needs its own FRAME line, frame.substr(6) cuts off "FRAME"
    // and its newline and keeps the 24 samples.
    const std::string frame = GoodY4m(1).substr(GoodY4m(1).find('\n') + 1);
    // Three frames: cutting the last 10 bytes leaves 14 of the third frame's 24, and adding "FRAM"
    // makes a fourth FRAME line that cannot be read.
    const std::string good = GoodY4m(3);
    // 6x4 4:2:0: 24 luma bytes, then Cb and Cr of 3x2 each; 4x2 4:2:2 16-bit: 16 + 8 + 8 bytes.
    const std::string yuv420 = MakeY4m("YUV4MPEG2 W6 H4 F25:1 C420jpeg", Y4mPlanes{6, 4, 8, 2, 2}, 3, 2);
    // Two frames of 32 bytes. Without its last 3 bytes the second keeps 29: 16 of luma, 8 of Cb
    // and 5 of Cr, which ends halfway through a 16-bit sample.
    const std::string yuv422p16 = MakeY4m("YUV4MPEG2 W4 H2 F25:1 C422p16", Y4mPlanes{4, 2, 16, 2, 1}, 2, 3);
    // Some rows patch this picture at fixed places: byte 11 is the last byte of the IHDR chunk's
    // length, after the 8-byte signature, and changing it to 0x0e claims 14 bytes instead of 13.
    const std::string png = GoodPng();
    // The cut 4:2:0 rows end in different planes: of 36 bytes, 27 are luma and half of Cb, and 32
    // are luma, Cb and 2 bytes of Cr. The 4:1:1 row has planes of 18, 6 and 6 bytes, its chroma
    // width 9 / 4 rounded up to 3, so 20 bytes end 2 into Cb. In the last row the literal is split
    // after \xa9 to keep the 4 from being read as part of the hex escape.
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
        {"unknown colour space", "YUV4MPEG2 W4 H2 Cfoo\n" + frame, {}, {"unknown colour space 'Cfoo'", "tavrelin reads C444, C422"}},
        // No C field is 4:2:0: a 4:4:4 frame of 24 bytes is read as one of 12 and 12 stray bytes.
        {"no colour space is 4:2:0, but the frames are 4:4:4", "YUV4MPEG2 W4 H2\n" + frame, {},
         {"frame 2: bad FRAME line"}},
        {"4:2:0 header over 4:4:4 frames", "YUV4MPEG2 W4 H2 C420jpeg\n" + frame, {}, {"frame 2: bad FRAME line"}},
        {"4:2:2 at 10 bits over an 8-bit 4:4:4 frame", "YUV4MPEG2 W4 H2 C422p10\n" + frame, {},
         {"frame 1 is truncated", "8 bytes missing (24 of 32 present)"}},
        // 5x3 4:2:0 has chroma planes of 3x2, rounded up: 15 + 6 + 6 bytes, not 15 + 4 + 4.
        {"odd size whose chroma was not rounded up", "YUV4MPEG2 W5 H3 C420mpeg2\nFRAME\n" + std::string(19, 'a'), {},
         {"frame 1 is truncated", "8 bytes missing (19 of 27 present)"}},
        {"last 4:2:0 frame cut inside Cb", yuv420.substr(0, yuv420.size() - 9), {},
         {"frame 3 is truncated", "9 bytes missing (27 of 36 present)"}},
        {"last 4:2:0 frame cut inside Cr", yuv420.substr(0, yuv420.size() - 4), {},
         {"frame 3 is truncated", "4 bytes missing (32 of 36 present)"}},
        {"last 4:2:2 16-bit frame cut inside a Cr sample", yuv422p16.substr(0, yuv422p16.size() - 3), {},
         {"frame 2 is truncated", "3 bytes missing (29 of 32 present)"}},
        {"4:1:1 frame cut inside Cb", "YUV4MPEG2 W9 H2 C411\nFRAME\n" + std::string(20, 'a'), {},
         {"frame 1 is truncated", "10 bytes missing (20 of 30 present)"}},
        {"depth ffmpeg does not write", "YUV4MPEG2 W4 H2 C420p11\n" + frame, {}, {"unknown colour space 'C420p11'", "C420p10"}},
        {"depth with a leading zero", "YUV4MPEG2 W4 H2 C420p010\n" + frame, {}, {"unknown colour space 'C420p010'"}},
        {"4:1:1 with a depth", "YUV4MPEG2 W4 H2 C411p10\n" + frame, {}, {"unknown colour space 'C411p10'"}},
        {"siting with a depth", "YUV4MPEG2 W4 H2 C420jpegp10\n" + frame, {}, {"unknown colour space 'C420jpegp10'"}},
        {"4:4:0", "YUV4MPEG2 W4 H2 C440\n" + frame, {}, {"C440 is 4:4:0", "-pix_fmt yuv444p"}},
        {"mono", "YUV4MPEG2 W4 H2 Cmono\n" + frame, {}, {"Cmono is mono", "no chroma"}},
        {"mono at 16 bits", "YUV4MPEG2 W4 H2 Cmono16\n" + frame, {}, {"Cmono16 is mono", "no chroma"}},
        {"alpha", "YUV4MPEG2 W4 H2 C444alpha\n" + frame, {}, {"C444alpha has an alpha plane", "-pix_fmt yuv444p"}},
        {"alpha in another layout", "YUV4MPEG2 W4 H2 C420alpha\n" + frame, {}, {"C420alpha has an alpha plane"}},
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
        {"PNG signature, then zeros", png.substr(0, 8) + std::string(4096, '\0'), {},
         {"broken PNG", "the first chunk is ????, not IHDR"}, "in.png", "out.png"},
        {"PNG header of the wrong length", png.substr(0, 11) + '\x0e' + png.substr(12), {},
         {"broken PNG", "the IHDR chunk claims 14 bytes, not 13"}, "in.png", "out.png"},
        {"animated PNG", WithChunks(png, ChunkBytes("acTL", Be32(2) + Be32(0)), ""), {}, {"animated PNG", "acTL"},
         "in.png", "out.png"},
        {"PNG text that inflates past its budget", WithChunks(png, SwollenText(), ""), {},
         {"chunks beside the picture expand to more than 64 MiB"}, "in.png", "out.png"},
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
        {"output through a link to the input", good, {}, {"is the input file itself"}, "in.y4m", "=input-link"},
        {"preview is the output", good, {"--preview", "=output"}, {"--preview", "and OUTPUT", "are one file"}},
        {"preview through a link to the output", good, {"--preview", "=output-link"},
         {"--preview", "and OUTPUT", "are one file"}},
        {"preview is standard output, and so is OUTPUT", good, {"--preview", "/dev/stdout"},
         {"--preview /dev/stdout and OUTPUT - are one file"}, "in.y4m", "-"},
        {"preview in a missing folder", good, {"--preview", "/nonexistent-tavrelin-folder/p.png"},
         {"--preview /nonexistent-tavrelin-folder/p.png", "does not exist"}},
        {"preview is a folder", good, {"--preview", "=folder"}, {"--preview", "is a folder"}},
        {"input is a folder", "", {}, {"INPUT", "is a folder"}, "=folder"},
        {"output is a folder", good, {}, {"OUTPUT", "is a folder"}, "in.y4m", "=folder"},
        {"output in a missing folder", good, {}, {"OUTPUT", "missing/out.y4m", "does not exist"}, "in.y4m",
         "missing/out.y4m"},
        {"output ends in a slash", good, {}, {"OUTPUT", "ends in a slash"}, "in.y4m", "new/"},
        {"header with CR LF line ends", "YUV4MPEG2 W4 H2\r\n" + frame, {}, {"height H '2\\r' is not a number"}},
        {"escape codes in the header", "YUV4MPEG2 W4\x1b[2J H2 C444\n" + frame, {}, {"width W '4\\x1b[2J'"}},
        {"escape codes in a FRAME line", "YUV4MPEG2 W4 H2 C444\nFRAMX\x1b]0;t\x07\n" + frame.substr(6), {},
         {"bad FRAME line \"FRAMX\\x1b]0;t\\x07\""}},
        {"mixed scan, a frame that does not say", "YUV4MPEG2 W4 H2 F25:1 Im C444\nFRAME Itip\n" + frame.substr(6) + frame, {},
         {"frame 2", "Im", "no I parameter", "--fields tff, bff or frame"}},
        {"mixed scan, a frame's I parameter unreadable", "YUV4MPEG2 W4 H2 F25:1 Im C444\nFRAME Iqq\n" + frame.substr(6), {},
         {"frame 1", "--fields"}},
        {"bottom field offsets on a progressive stream", good, {"--cb-bottom", "0,4"},
         {"--cb-bottom sets the bottom field's offsets", "progressive", "--fields tff or bff"}},
        {"bottom field offsets on a PNG", png, {"--cr-bottom", "0,4"}, {"--cr-bottom", "PNG picture is moved as one frame"},
         "in.png", "out.png"},
        {"estimating a stream whose frames each say how they are moved", MakeY4m("YUV4MPEG2 W4 H2 F25:1 Im C444", 4, 2, 8, 2, 1),
         {"--auto"}, {"--auto measures whole frames or fields", "(Im)", "--fields tff, bff or frame"}},
        {"width given twice", "YUV4MPEG2 W16 H8 W32 C444\n" + frame, {}, {"the W tag is given twice (W16 and W32)"}},
        {"height given twice, the same", "YUV4MPEG2 W4 H2 H2 C444\n" + frame, {}, {"the H tag is given twice"}},
        {"colour space given twice", "YUV4MPEG2 W4 H2 C420jpeg C444\n" + frame, {}, {"the C tag is given twice"}},
        {"scan given twice", "YUV4MPEG2 W4 H2 Ip It C444\n" + frame, {}, {"the I tag is given twice (Ip and It)"}},
        {"frame rate given twice", "YUV4MPEG2 W4 H2 F25:1 F30:1 C444\n" + frame, {}, {"the F tag is given twice"}},
        {"aspect given twice", "YUV4MPEG2 W4 H2 A1:1 A0:0 C444\n" + frame, {}, {"the A tag is given twice"}},
        {"colour range given twice", "YUV4MPEG2 W4 H2 C444 XCOLORRANGE=LIMITED XCOLORRANGE=FULL\n" + frame, {},
         {"the XCOLORRANGE tag is given twice"}},
        {"FRAME line over the limit", "YUV4MPEG2 W4 H2 C444\nFRAME X" + std::string(5000, 'x') + "\n" + frame.substr(6),
         {}, {"frame 1: FRAME line too long", "4096"}},
        {"bytes above ASCII in the colour space", "YUV4MPEG2 W4 H2 C4\xc3\xa9" "4\n" + frame, {},
         {"unknown colour space 'C4\\xc3\\xa94'"}},
    };
}

// Each row gets a folder of its own and goes through the same order: resolve the names, create
// files, links and folders, list the folder, run, compare. The listing has to come after all the
// preparation, since whatever is created later would count as added by the run.
TEST(BadInput, EveryCaseFailsCleanlyAndLeavesTheOutputAlone) {
    for (const BadCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Held as std::string so that == compares the text rather than the addresses of two
        // literals.
        const std::string input_name = c.input_name, output_name = c.output_name;
        const std::string in = input_name == "=missing" ? dir.Path("missing.y4m")
                               : input_name == "=folder" ? dir.Path("folder")
                                                         : dir.Path(input_name);
        if (input_name != "=missing" && input_name != "=folder") {
            WriteFile(in, c.input);
        }
        std::string out = dir.Path(output_name);
        if (output_name == "=input") {
            out = in;
        } else if (output_name == "=input-link") {
            out = dir.Path("link-to-input");
            // The link leads to the input under another name, so comparing the two paths as text
            // would not find the clash.
            ASSERT_EQ(symlink(in.c_str(), out.c_str()), 0);
        } else if (output_name == "=folder" || output_name == "-") {
            // "-" must reach the program as it is; joined to the folder's path it would name a
            // file.
            out = output_name == "-" ? "-" : dir.Path("folder");
        }
        // A file OUTPUT in the scratch folder holds an older file; the others cannot.
        const bool old_output = out != "-" && output_name.find('/') == std::string::npos &&
                                output_name.compare(0, 1, "=") != 0;
        if (old_output) {
            WriteFile(out, "an older file that must survive");
        }
        // One folder serves the input, the output and the preview, and it is created once, however
        // many of them ask for it; a second mkdir of the same path would fail.
        const bool needs_folder = input_name == "=folder" || output_name == "=folder" ||
                                  std::find(c.options.begin(), c.options.end(), "=folder") != c.options.end();
        if (needs_folder) {
            ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
        }
        if (std::find(c.options.begin(), c.options.end(), "=output-link") != c.options.end()) {
            // OUTPUT has a plain name in this row and was written just before, so the link leads
            // to an existing file.
            ASSERT_EQ(symlink(out.c_str(), dir.Path("link-to-output").c_str()), 0);
        }
        const std::vector<std::string> before = dir.List();
        std::vector<std::string> args = {"apply"};
        for (const std::string& o : c.options) {
            // Options name their paths by placeholder, and these are swapped here; other words,
            // such as --preview or 129,0, pass unchanged.
            args.push_back(o == "=input"         ? in
                           : o == "=output"      ? out
                           : o == "=output-link" ? dir.Path("link-to-output")
                           : o == "=folder"      ? dir.Path("folder")
                                                 : o);
        }
        args.push_back(in);
        args.push_back(out);

        const RunResult r = RunTavrelin(args);
        // -1 stands for a run that crashed. It is checked apart from 0, since a crash would also
        // satisfy the next line.
        EXPECT_NE(r.status, -1) << "crashed; stderr: " << r.err;
        EXPECT_NE(r.status, 0);
        // The message is the first line; the option parser may add a pointer to --help.
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        // Text on later lines, or a message pushed down by other output, does not count.
        for (const char* part : c.message) {
            EXPECT_NE(first_line.find(part), std::string::npos) << "stderr lacks \"" << part << "\": " << r.err;
        }
        // Two line ends at most: the message itself and the pointer to --help. A report with more
        // lines, or raw newlines echoed from the input, could go over.
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        // What the input holds reaches the terminal escaped: no CR, no escape codes.
        EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return ch == '\n' || (ch >= 0x20 && ch < 0x7f); }))
            << r.err;
        EXPECT_EQ(dir.List(), before) << "files were added or removed";
        if (old_output) {
            EXPECT_EQ(ReadFile(out), "an older file that must survive");
        } else if (out == "-") {
            // OUTPUT - has no file to compare, so the check is that not one byte was printed
            // before the refusal.
            EXPECT_EQ(r.out, "") << "nothing may reach standard output";
        }
        // Rows whose output is the input, directly or through a link, have no older file, so this
        // comparison shows that the run did not overwrite it. It runs for the other rows with an
        // input file as well.
        if (input_name != "=missing" && input_name != "=folder") {
            EXPECT_EQ(ReadFile(in), c.input);
        }
    }
}

}  // namespace
}  // namespace tav::test
