// PNG pictures through the tavrelin program.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "cli/io/png_io.h"
#include "tests/cli/support.h"

namespace tav {

// Readable failures: which chunks each side has, not the bytes of the record.
void PrintTo(const PngMetadata& m, std::ostream* os) {
    *os << "{";
    if (m.gamma) {
        *os << " gAMA " << *m.gamma;
    }
    if (m.chromaticities) {
        *os << " cHRM";
    }
    if (m.srgb_intent) {
        *os << " sRGB " << *m.srgb_intent;
    }
    if (m.icc) {
        *os << " iCCP '" << m.icc->name << "' " << m.icc->profile.size() << " bytes";
    }
    if (m.cicp) {
        *os << " cICP";
    }
    if (m.phys) {
        *os << " pHYs " << m.phys->x << "x" << m.phys->y << "/" << m.phys->unit;
    }
    if (m.time) {
        *os << " tIME " << m.time->year << "-" << m.time->month << "-" << m.time->day;
    }
    for (const PngText& t : m.texts) {
        *os << " text '" << t.key << "'='" << t.text << "'";
    }
    *os << " }";
}

namespace test {
namespace {

PngImage RandomImage(int w, int h, int bits, int channels, std::uint32_t seed) {
    PngImage image;
    image.width = w;
    image.height = h;
    image.bits = bits;
    image.channels = channels;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<unsigned> sample(0, (1u << bits) - 1);
    image.samples.resize(static_cast<std::size_t>(w) * h * channels);
    for (auto& s : image.samples) {
        s = static_cast<std::uint16_t>(sample(rng));
    }
    return image;
}

struct Kind {
    int bits;
    int channels;
};

constexpr Kind kKinds[] = {{8, 3}, {8, 4}, {16, 3}, {16, 4}};

struct Unmoved {
    const char* name;
    std::vector<std::string> offsets;
    int exact_row_step;  ///< rows 1, 1 + step, ... must come back exactly; 1: every row
};

// At 16 bits the matrix maps neighbouring RGB values onto one working YCbCr, so converting
// back by rounding alone would hand some pixels a neighbour's samples. A pixel the pass did
// not change must still come back exactly. Rows are doubled for the moved case: Cr moved one
// pixel down gives each odd row its own chroma again, while the even rows really change.
TEST(Png, PixelsThePassLeftAloneComeBackExactly) {
    const Unmoved cases[] = {
        {"zero offsets", {}, 1},
        {"Cb still, Cr one pixel down", {"--cr", "0,4"}, 2},
    };
    for (const Unmoved& c : cases) {
        for (const Kind& k : kKinds) {
            for (const char* matrix : {"601", "709"}) {
                for (const char* fill : {"--threads=1", "--edge-fill"}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(k.bits) + " bits, " +
                                 std::to_string(k.channels) + " channels, " + matrix + ", " + fill);
                    ScratchDir dir;
                    PngImage in = RandomImage(256, 256, k.bits, k.channels, k.bits * 10 + k.channels);
                    const std::size_t row = static_cast<std::size_t>(in.width) * in.channels;
                    if (c.exact_row_step == 2) {
                        for (int y = 1; y < in.height; y += 2) {
                            std::copy_n(&in.samples[(y - 1) * row], row, &in.samples[y * row]);
                        }
                    }
                    WriteFile(dir.Path("in.png"), EncodePng(in));
                    std::vector<std::string> args = {"apply", "--matrix", matrix, fill};
                    args.insert(args.end(), c.offsets.begin(), c.offsets.end());
                    args.push_back(dir.Path("in.png"));
                    args.push_back(dir.Path("out.png"));
                    const RunResult r = RunTavrelin(args);
                    ASSERT_EQ(r.status, 0) << r.err;
                    const PngImage out = DecodePng(ReadFile(dir.Path("out.png")), "out.png");
                    ASSERT_EQ(out.width, in.width);
                    ASSERT_EQ(out.height, in.height);
                    ASSERT_EQ(out.bits, in.bits);
                    ASSERT_EQ(out.channels, in.channels);
                    int changed = 0, changed_elsewhere = 0;
                    for (int y = 0; y < in.height; ++y) {
                        const bool exact = c.exact_row_step == 1 || y % 2 == 1;
                        for (std::size_t i = y * row; i < (y + 1) * row; ++i) {
                            (exact ? changed : changed_elsewhere) += in.samples[i] != out.samples[i];
                        }
                    }
                    EXPECT_EQ(changed, 0) << "samples of untouched pixels that changed";
                    if (c.exact_row_step == 2) {
                        EXPECT_GT(changed_elsewhere, 10000) << "the moved rows did not change: the case tests nothing";
                    }
                }
            }
        }
    }
}

TEST(Png, AlphaPassesThroughAndGreyStaysGrey) {
    // Grey pixels carry no chroma, so no offset may tint them; alpha is never touched.
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        ScratchDir dir;
        PngImage in = RandomImage(20, 12, bits, 4, 77);
        for (std::size_t p = 0; p < in.samples.size(); p += 4) {
            in.samples[p + 1] = in.samples[p + 2] = in.samples[p];
        }
        WriteFile(dir.Path("in.png"), EncodePng(in));
        const RunResult r =
            RunTavrelin({"apply", "--cb", "5,-9", "--cr", "-3,2", dir.Path("in.png"), dir.Path("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const PngImage out = DecodePng(ReadFile(dir.Path("out.png")), "out.png");
        ASSERT_EQ(out.samples.size(), in.samples.size());
        int worst = 0;
        for (std::size_t p = 0; p < in.samples.size(); p += 4) {
            ASSERT_EQ(out.samples[p + 3], in.samples[p + 3]) << "alpha of pixel " << p / 4;
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(in.samples[p + c] - out.samples[p + c]));
            }
        }
        EXPECT_EQ(worst, 0);
    }
}

TEST(Png, ChromaMovesAndLumaStays) {
    // A red square on grey, Cr moved 2 pixels right: the red edge's colour moves, its
    // brightness edge does not.
    ScratchDir dir;
    PngImage in = MakeRgb8(16, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool red = x >= 5 && x < 10;
            std::uint16_t* p = &in.samples[(y * 16 + x) * 3];
            p[0] = red ? 200 : 100;
            p[1] = p[2] = red ? 60 : 100;
        }
    }
    WriteFile(dir.Path("in.png"), EncodePng(in));
    const RunResult r = RunTavrelin({"apply", "--cr", "8,0", dir.Path("in.png"), dir.Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const PngImage out = DecodePng(ReadFile(dir.Path("out.png")), "out.png");
    // Columns 5 and 6 lost their red difference (Cr of the grey now), 10 and 11 gained it.
    auto at = [&](int x, int c) { return static_cast<int>(out.samples[(3 * 16 + x) * 3 + c]); };
    EXPECT_LT(at(5, 0) - at(5, 1), 40);
    EXPECT_GT(at(8, 0) - at(8, 1), 100);
    EXPECT_GT(at(11, 0) - at(11, 1), 40);
    EXPECT_LT(std::abs(at(13, 0) - at(13, 1)), 3);
}

/// A small ICC profile libpng takes for an RGB picture: a monitor profile with one private
/// tag of noise, since libpng refuses an iCCP chunk of fewer than 92 bytes.
std::string TinyIccProfile() {
    std::string p(208, '\0');
    const auto put = [&](std::size_t at, const std::string& v) { p.replace(at, v.size(), v); };
    put(0, Be32(208));
    put(8, Be32(0x02100000));
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put(68, Be32(0xF6D6) + Be32(0x10000) + Be32(0xD32D));  // D50
    put(128, Be32(1) + "zzzz" + Be32(144) + Be32(64));
    std::mt19937 rng(9);
    for (std::size_t i = 144; i < p.size(); ++i) {
        p[i] = static_cast<char>(rng());
    }
    return p;
}

struct ChunkCase {
    const char* name;
    std::vector<PngChunk> before_image;  ///< placed right after IHDR
    std::vector<PngChunk> after_image;   ///< placed right before IEND
};

std::string Concat(const std::vector<PngChunk>& chunks) {
    std::string s;
    for (const PngChunk& c : chunks) {
        s += ChunkBytes(c.type, c.data);
    }
    return s;
}

bool Compressed(const PngChunk& c) {
    return c.type == "zTXt" || c.type == "iCCP" || (c.type == "iTXt" && c.data.find('\0') + 1 < c.data.size() &&
                                                    c.data[c.data.find('\0') + 1] == 1);
}

// Whatever the pass does to the pixels, they are the same kind of colour, the same size and
// described by the same text as before: every such chunk comes out again, no other appears,
// and the colour ones still precede the image data.
TEST(Png, ColourSizeTextAndTimeChunksAreKept) {
    const std::string chrm = Be32(31270) + Be32(32900) + Be32(64000) + Be32(33000) + Be32(30000) + Be32(60000) +
                             Be32(15000) + Be32(6000);
    const std::string stamp = std::string("\x07\xe8\x05\x06\x07\x08\x09", 7);
    const ChunkCase cases[] = {
        {"numbers and text",
         {{"cICP", std::string("\x01\x0d\x00\x01", 4)},
          {"gAMA", Be32(45455)},
          {"cHRM", chrm},
          {"pHYs", Be32(2835) + Be32(3780) + std::string(1, '\x01')},
          {"tIME", stamp},
          {"tEXt", std::string("Title\0a test card", 17)},
          {"zTXt", std::string("Comment\0\0", 9) + Deflate("drawn by hand, twice")},
          {"iTXt", std::string("Description\0\0\0fr\0Descripci\xc3\xb3n\0une mire \xc3\xa0 la main", 47)}},
         {{"iTXt", std::string("Author\0\x01\0en\0\0", 13) + Deflate("someone")},
          {"tEXt", std::string("Software\0a hand", 15)}}},
        {"sRGB, and an aspect ratio only", {{"sRGB", std::string(1, '\x01')}, {"pHYs", Be32(1) + Be32(2) + '\0'}}, {}},
        {"an ICC profile", {{"iCCP", std::string("Tiny RGB\0\0", 10) + Deflate(TinyIccProfile())}}, {}},
    };
    for (const ChunkCase& c : cases) {
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            ScratchDir dir;
            const std::string in =
                WithChunks(EncodePng(RandomImage(8, 4, bits, 3, 5)), Concat(c.before_image), Concat(c.after_image));
            WriteFile(dir.Path("in.png"), in);
            const RunResult r = RunTavrelin({"apply", "--cb", "4,-3", dir.Path("in.png"), dir.Path("out.png")});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = ReadFile(dir.Path("out.png"));

            std::map<std::string, std::vector<std::string>> wanted, got;
            for (const std::vector<PngChunk>* list : {&c.before_image, &c.after_image}) {
                for (const PngChunk& k : *list) {
                    wanted[k.type].push_back(Compressed(k) ? "(compressed)" : k.data);
                }
            }
            std::size_t first_image = 0, last_colour = 0;
            const std::vector<PngChunk> chunks = ChunksOf(out);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                const PngChunk& k = chunks[i];
                if (k.type == "IDAT" && first_image == 0) {
                    first_image = i;
                }
                if (k.type == "cICP" || k.type == "gAMA" || k.type == "cHRM" || k.type == "sRGB" ||
                    k.type == "iCCP" || k.type == "pHYs") {
                    last_colour = i;
                }
                if (k.type != "IHDR" && k.type != "IDAT" && k.type != "IEND") {
                    got[k.type].push_back(Compressed(k) ? "(compressed)" : k.data);
                }
            }
            // libpng may write the text in another order or place; the set is what counts.
            for (auto* m : {&wanted, &got}) {
                for (auto& [type, data] : *m) {
                    std::sort(data.begin(), data.end());
                }
            }
            EXPECT_EQ(got, wanted);
            EXPECT_LT(last_colour, first_image);
            // The compressed ones, and the rest, read back to what went in.
            EXPECT_EQ(DecodePng(out, "out.png").meta, DecodePng(in, "in.png").meta);
        }
    }
}

TEST(Png, TheChunkReaderSeesWhatTheFileSays) {
    // The reader on its own, against values known from the bytes above, so that a reader and
    // a writer wrong in the same way cannot pass the test before.
    const std::string in = WithChunks(
        EncodePng(RandomImage(4, 4, 8, 3, 1)),
        ChunkBytes("cICP", std::string("\x09\x10\x00\x01", 4)) + ChunkBytes("gAMA", Be32(100000)) +
            ChunkBytes("pHYs", Be32(2835) + Be32(2835) + '\x01') +
            ChunkBytes("iCCP", std::string("Tiny\0\0", 6) + Deflate(TinyIccProfile())),
        ChunkBytes("zTXt", std::string("Comment\0\0", 9) + Deflate("after the image")) +
            ChunkBytes("tIME", std::string("\x07\xe8\x0c\x1f\x17\x3b\x3c", 7)));
    const PngMetadata m = DecodePng(in, "in.png").meta;
    EXPECT_EQ(m.cicp, (std::array<std::uint8_t, 4>{9, 16, 0, 1}));
    EXPECT_EQ(m.gamma, 100000u);
    EXPECT_EQ(m.phys, (PngMetadata::Phys{2835, 2835, 1}));
    ASSERT_TRUE(m.icc.has_value());
    EXPECT_EQ(m.icc->name, "Tiny");
    EXPECT_EQ(m.icc->profile, TinyIccProfile());
    EXPECT_EQ(m.time, (PngMetadata::Time{2024, 12, 31, 23, 59, 60}));
    ASSERT_EQ(m.texts.size(), 1u);
    EXPECT_EQ(m.texts[0], (PngText{PngText::Kind::Compressed, "Comment", "after the image", "", ""}));
    EXPECT_FALSE(m.srgb_intent.has_value()) << "no sRGB chunk, whatever the gamma suggests";
    EXPECT_FALSE(m.chromaticities.has_value());
}

}  // namespace
}  // namespace test
}  // namespace tav
