/*
 * Reads and writes YUV4MPEG2 streams and converts their planar frames to and from the filter's
 * working samples. The reader's constructor consumes the header line, which fixes the size, depth
 * and chroma layout that later frames are measured by, and counts the frames when the input's size
 * is known. After that, Read and Skip each take one FRAME line and FrameBytes() of samples, so
 * between calls the stream has to stand at the start of a FRAME line. The writer repeats the kept
 * header line and each frame's parameters as they came. The conversions work from the header and
 * the frame handed to them and do not touch the stream.
 */
#include "cli/io/y4m.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "cli/io/io.h"
#include "shift/yc_rows.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tav {

namespace {

constexpr char kMagic[] = "YUV4MPEG2";
// The limit for the stream header and for a FRAME line alike, newline not counted. FrameLineAt
// sizes its buffer from it, so that counting and reading accept lines of the same length.
constexpr std::size_t kMaxHeaderLine = 4096;
// 1 MiB: the first step of a growing frame buffer in Read, and the most that Skip reads at once
// when it cannot seek.
constexpr std::size_t kFirstFrameChunk = std::size_t{1} << 20;
/// The colour spaces read, by the layout part of the C tag. An 8-bit tag is the layout alone;
/// deeper samples add p and the depth to the first three, as ffmpeg writes them (C420p10).
struct Layout {
    const char* tag;
    ChromaLayout chroma;
    // Whether p and a depth may follow the tag; if not, only the bare tag matches.
    bool deeper;
};

// Tags are tried as prefixes, in this order. The plain 420 also begins 420jpeg, but the leftover
// "jpeg" is no depth, so the search goes on to the longer entry.
constexpr Layout kLayouts[] = {
    {"444", {1, 1}, true},       {"422", {2, 1}, true},       {"420", {2, 2}, true},
    {"420jpeg", {2, 2}, false},  {"420mpeg2", {2, 2}, false}, {"420paldv", {2, 2}, false},
    {"411", {4, 1}, false},
};

constexpr int kDeeperBits[] = {9, 10, 12, 14, 16};

constexpr char kLayoutsRead[] =
    "tavrelin reads C444, C422, C420jpeg, C420mpeg2, C420paldv, C420 (the same as no C field) and C411 at 8 "
    "bits, and C444, C422 and C420 with p9, p10, p12, p14 or p16 for deeper samples (C420p10)";

/// Sets the depth and chroma layout of a C tag read; false for any other tag.
bool ParseLayout(const std::string& colour, Y4mHeader& h) {
    for (const Layout& layout : kLayouts) {
        const std::size_t n = std::strlen(layout.tag);
        if (colour.compare(0, n, layout.tag) != 0) {
            continue;
        }
        // What follows the tag must be nothing, meaning 8 bits, or a listed depth. C422p10 leaves
        // "p10" and gives 10 bits; C411p10 leaves the same text, but its layout takes no depth and
        // the tag is not accepted. The header is changed only on a match.
        const std::string depth = colour.substr(n);
        int bits = depth.empty() ? 8 : 0;
        for (const int b : kDeeperBits) {
            // Compared as text, so that p010 or p+10 is no depth.
            if (layout.deeper && depth.size() > 1 && depth[0] == 'p' && depth.compare(1, depth.npos, std::to_string(b)) == 0) {
                bits = b;
            }
        }
        if (bits != 0) {
            h.bits = bits;
            h.chroma = layout.chroma;
            return true;
        }
    }
    return false;
}

/// Why a C tag that is no layout read is refused: layouts with no chroma or with an alpha plane
/// by name, the rest with the list of what is read.
Error LayoutRefused(const std::string& colour) {
    const std::string tag = "C" + Printable(colour);
    if (colour.compare(0, 4, "mono") == 0) {
        return Error("Y4M header: colour space " + tag + " is mono, luma alone: it has no chroma to move");
    }
    // Looked for anywhere in the tag, since the word follows a layout, as in C444alpha.
    if (colour.find("alpha") != std::string::npos) {
        return Error("Y4M header: colour space " + tag + " has an alpha plane, which tavrelin does not "
                     "carry through; convert without it first, for example with ffmpeg -i INPUT -pix_fmt yuv444p "
                     "-f yuv4mpegpipe -");
    }
    if (colour.compare(0, 3, "440") == 0) {
        return Error("Y4M header: colour space " + tag + " is 4:4:0, which tavrelin does not read; convert to "
                     "4:4:4 first, for example with ffmpeg -i INPUT -pix_fmt yuv444p -f yuv4mpegpipe -");
    }
    return Error("Y4M header: unknown colour space '" + tag + "'; " + kLayoutsRead);
}

int ParseSide(const std::string& token, const char* what) {
    // Steps over the tag's letter. from_chars accepts no leading blank or plus sign and stops at
    // the first character that is no digit, so "W12x" leaves ptr short of last and is refused as
    // no number, while "W-5" parses and fails the sign check.
    const char* first = token.data() + 1;
    const char* last = token.data() + token.size();
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (first == last) {
        throw Error(std::string("Y4M header: the ") + what + " is empty");
    }
    if (ec == std::errc::result_out_of_range) {
        throw Error(std::string("Y4M header: the ") + what + " '" + Printable(token.substr(1)) + "' is absurdly large");
    }
    if (ec != std::errc() || ptr != last) {
        throw Error(std::string("Y4M header: the ") + what + " '" + Printable(token.substr(1)) + "' is not a number");
    }
    if (v <= 0) {
        throw Error(std::string("Y4M header: the ") + what + " " + std::to_string(v) + " is not positive");
    }
    if (v > kMaxY4mSide) {
        throw Error(std::string("Y4M header: the ") + what + " " + std::to_string(v) + " is larger than " +
                    std::to_string(kMaxY4mSide));
    }
    return static_cast<int>(v);
}

bool IsTagChar(char c) { return c != ' ' && c != '\n'; }

/// A tag that stands once in a header, given again, makes the header say two things: which one
/// holds is a guess, and the header passes on to the output as it is. X tags are extensions,
/// each its own and free to repeat, except the one read here.
void RefuseRepeat(const std::string& token, std::vector<std::string>& seen) {
    // Keys are compared as prefixes, so a tag is known by its letter whatever its value. Two equal
    // tags are refused just like two that differ. An X tag other than XCOLORRANGE= matches no key
    // and is not recorded.
    static constexpr const char* kOnce[] = {"W", "H", "F", "I", "A", "C", "XCOLORRANGE="};
    for (const char* key : kOnce) {
        if (token.compare(0, std::strlen(key), key) != 0) {
            continue;
        }
        for (const std::string& earlier : seen) {
            if (earlier.compare(0, std::strlen(key), key) == 0) {
                const std::string name = key[0] == 'X' ? "XCOLORRANGE" : key;
                throw Error("Y4M header: the " + name + " tag is given twice (" + Printable(earlier) + " and " +
                            Printable(token) + "); keep one");
            }
        }
        seen.push_back(token);
        return;
    }
}

/// Reads up to and including '\n' into line (without it); false at end of input before any
/// byte. Throws when the line exceeds `limit`.
bool ReadLine(std::FILE* in, std::string& line, std::size_t limit, bool& saw_newline) {
    line.clear();
    saw_newline = false;
    int c = 0;
    while ((c = std::getc(in)) != EOF) {
        if (c == '\n') {
            saw_newline = true;
            return true;
        }
        // A line of exactly `limit` bytes still passes when its newline comes next. Any other byte
        // at this point has been consumed and is lost, so reading cannot go on from here. Callers
        // have to look at saw_newline, which also stays false when the input ends in the middle of
        // a line.
        if (line.size() >= limit) {
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

/// Up to n bytes of a file at an offset, without moving where the stream reads next; -1 on
/// an error.
long long ReadAt(std::FILE* in, long long offset, char* buf, std::size_t n) {
    const int fd = fileno(in);
#if defined(_WIN32)
    // The stream's buffer sits on the descriptor's position: put it back exactly.
    const long long was = _lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    long long got = 0;
    while (static_cast<std::size_t>(got) < n) {
        // Asks for at most 1 MiB a time, because _read takes an unsigned count and returns an int.
        const int r = _read(fd, buf + got, static_cast<unsigned>(std::min<std::size_t>(n - got, 1 << 20)));
        if (r <= 0) {
            got = r < 0 ? -1 : got;
            break;
        }
        got += r;
    }
    _lseeki64(fd, was, SEEK_SET);
    return got;
#else
    std::size_t got = 0;
    while (got < n) {
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // fewer bytes than asked for, so the loop goes on until n bytes have come or the file
        // ends; a call interrupted by a signal is simply made again.
        const ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset + static_cast<long long>(got)));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(got);
#endif
}

long long Tell(std::FILE* in) {
#if defined(_WIN32)
    return _ftelli64(in);
#else
    return static_cast<long long>(ftello(in));
#endif
}

/// The length of the FRAME line at `pos`, newline included, as the reader would take it; 0
/// when there is none there, none when the file cannot be read there.
std::optional<std::size_t> FrameLineAt(std::FILE* in, long long pos, long long size) {
    // One byte more than the longest line leaves room for its newline. Callers keep pos below
    // size, so the length asked for is at least one byte.
    char buf[kMaxHeaderLine + 1];
    const long long got = ReadAt(in, pos, buf, static_cast<std::size_t>(std::min<long long>(sizeof buf, size - pos)));
    if (got < 0) {
        return std::nullopt;
    }
    if (got < 5 || std::memcmp(buf, "FRAME", 5) != 0) {
        return 0;
    }
    const auto* newline = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(got)));
    // A newline right after the word makes a bare line, of length 6. A longer line needs a space
    // there, the same rule that FrameLine applies when the frame is read.
    if (newline == nullptr || (newline - buf > 5 && buf[5] != ' ')) {
        return 0;
    }
    return static_cast<std::size_t>(newline - buf) + 1;
}

/// The whole frames of a file from where the stream stands to its end, counted from the FRAME
/// lines themselves, whose parameters make them of any length. When every line is as long as
/// the first, as writers mostly make them, checking the lines at 17 places spread over the file
/// and what follows the last confirms it; otherwise each line is read, and a file of more
/// frames than that is worth gets no count.
std::optional<long long> CountFrames(std::FILE* in, long long size, std::size_t frame_bytes) {
    constexpr int kSamples = 17;
    constexpr long long kMaxLinesRead = 4096;
    // The header has been read by now, so this is the position of the first FRAME line. Counting
    // leaves it unchanged, since ReadAt reads beside the stream.
    const long long start = Tell(in);
    if (start < 0) {
        return std::nullopt;
    }
    if (start >= size) {
        return 0;
    }
    const std::optional<std::size_t> first = FrameLineAt(in, start, size);
    if (!first || *first == 0) {
        return first ? std::optional<long long>(0) : std::nullopt;
    }
    // A 4x2 frame of 8-bit 4:2:0 takes 12 bytes, and with a bare FRAME line of 6 the stride is 18.
    // If 40 bytes follow the header, uniform_count is 2 and 4 bytes are left over, too few for a
    // FRAME line, so the count is 2.
    const long long stride = static_cast<long long>(*first + frame_bytes);
    const long long uniform_count = (size - start) / stride;
    bool uniform = uniform_count > 0;
    for (int k = 0; k < kSamples && uniform; ++k) {
        // Spreads k = 0..16 from the first frame to the last: of 100 frames, k = 1 checks frame 99
        // / 16 = 6 and k = 16 checks frame 99. A place that cannot be read compares unequal to
        // `first` and so leads to the walk below.
        const long long index = (uniform_count - 1) * k / (kSamples - 1);
        uniform = FrameLineAt(in, start + index * stride, size) == first;
    }
    // What is left past the last such frame must not hold a whole frame of another length.
    const long long rest_at = start + uniform_count * stride;
    if (uniform && rest_at < size) {
        const std::optional<std::size_t> rest_line = FrameLineAt(in, rest_at, size);
        uniform = rest_line && (*rest_line == 0 || rest_at + static_cast<long long>(*rest_line + frame_bytes) > size);
    }
    if (uniform) {
        return uniform_count;
    }
    // Each step passes one line's own length plus the frame's bytes. Anything that is no FRAME
    // line, or a frame cut short by the end of the file, stops the walk and is left out of the
    // count. The limit is tested only while bytes remain, so a file that ends after exactly 4096
    // frames still gets its count.
    long long pos = start, count = 0;
    for (long long lines = 0; pos < size; ++lines) {
        const std::optional<std::size_t> length = FrameLineAt(in, pos, size);
        if (lines == kMaxLinesRead || !length) {
            return std::nullopt;
        }
        if (*length == 0 || pos + static_cast<long long>(*length + frame_bytes) > size) {
            break;
        }
        ++count;
        pos += static_cast<long long>(*length + frame_bytes);
    }
    return count;
}

}  // namespace

Y4mHeader ParseY4mHeader(const std::string& line) {
    // The line is expected without its newline, which is put back at the end. The magic must be
    // followed by a space or by nothing, so "YUV4MPEG21" is refused.
    if (line.compare(0, std::strlen(kMagic), kMagic) != 0 ||
        (line.size() > std::strlen(kMagic) && line[std::strlen(kMagic)] != ' ')) {
        throw Error("not a Y4M stream: it does not start with \"YUV4MPEG2 \" (starts with \"" + Printable(line) +
                    "\")");
    }
    Y4mHeader h;
    std::vector<std::string> seen;
    bool have_w = false, have_h = false;
    std::string colour;
    std::size_t pos = std::strlen(kMagic);
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < line.size() && IsTagChar(line[end])) {
            ++end;
        }
        const std::string token = line.substr(pos, end - pos);
        pos = end;
        RefuseRepeat(token, seen);
        switch (token[0]) {
            case 'W':
                h.width = ParseSide(token, "width W");
                have_w = true;
                break;
            case 'H':
                h.height = ParseSide(token, "height H");
                have_h = true;
                break;
            case 'C':
                // Only noted here: the layout is worked out after the loop, once it is known
                // whether the header has a C field at all.
                colour = token.substr(1);
                break;
            case 'I':
                if (token == "It") {
                    h.interlace = Y4mInterlace::TopFirst;
                } else if (token == "Ib") {
                    h.interlace = Y4mInterlace::BottomFirst;
                } else if (token == "Im") {
                    h.interlace = Y4mInterlace::Mixed;
                }
                break;  // Ip, and I? (unknown), are taken as progressive
            case 'X':
                if (token == "XCOLORRANGE=FULL") {
                    h.range = Range::Full;
                }
                break;
            default:
                break;  // F, A and anything newer pass through untouched
        }
    }
    if (!have_w || !have_h) {
        throw Error(std::string("Y4M header: no ") + (have_w ? "height H" : "width W") + " field");
    }
    // One side is widened first, so that the product is not computed in int, where it could
    // overflow.
    if (static_cast<long long>(h.width) * h.height > kMaxY4mPixels) {
        throw Error("Y4M header: a frame of " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                    " pixels is too large (at most " + std::to_string(kMaxY4mPixels) + " pixels)");
    }
    // No C field is the format's default, 4:2:0 with JPEG siting.
    if (!ParseLayout(colour.empty() ? "420jpeg" : colour, h)) {
        throw LayoutRefused(colour);
    }
    // Kept word for word, because the writer sends it out again and Y4mSiting looks in it for the
    // C tag.
    h.line = line + "\n";
    return h;
}

std::optional<Y4mInterlace> FrameInterlace(const std::string& params) {
    std::size_t pos = 0;
    while (pos < params.size()) {
        while (pos < params.size() && params[pos] == ' ') {
            ++pos;
        }
        std::size_t end = pos;
        while (end < params.size() && params[end] != ' ') {
            ++end;
        }
        if (end - pos >= 3 && params[pos] == 'I') {
            const char order = params[pos + 1], sampling = params[pos + 2];
            if (order == '1' || order == '2' || order == '3' || sampling == 'p') {
                return Y4mInterlace::Progressive;
            }
            if (sampling == 'i' && (order == 't' || order == 'T')) {
                return Y4mInterlace::TopFirst;
            }
            if (sampling == 'i' && (order == 'b' || order == 'B')) {
                return Y4mInterlace::BottomFirst;
            }
            return std::nullopt;
        }
        pos = end;
    }
    return std::nullopt;
}

ChromaSiting Y4mSiting(const Y4mHeader& header) {
    // ParseLayout stores only the depth and the chroma factors, which are the same for 420jpeg,
    // 420mpeg2 and 420paldv, so the siting has to come from the tag's text in the kept line.
    std::string tag;
    const std::string& line = header.line;
    for (std::size_t at = line.find(" C"); at != std::string::npos; at = line.find(" C", at + 1)) {
        const std::size_t end = line.find_first_of(" \n", at + 1);
        tag = line.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    }
    // Compared as prefixes, so that a depth makes no difference: 422p10 is cosited as 422 is. 420,
    // 420p10, 420jpeg, 444 and a header without a C tag fall through to centred.
    if (tag.rfind("420mpeg2", 0) == 0 || tag.rfind("422", 0) == 0 || tag.rfind("411", 0) == 0) {
        return ChromaSiting::Cosited;
    }
    if (tag.rfind("420paldv", 0) == 0) {
        return ChromaSiting::TopLeft;
    }
    return ChromaSiting::Centre;
}

std::size_t Y4mFormat::FrameBytes() const {
    // A 5x3 frame of C420p10 has 15 luma samples and, with partial groups rounded up, 3x2 in each
    // chroma plane: 2 * (15 + 2 * 6) = 54 bytes. Read, Skip and CountFrames all step by this
    // number.
    const std::size_t bytes_per_sample = header_.bits > 8 ? 2 : 1;
    const std::size_t luma = static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(header_.height);
    const std::size_t chroma = static_cast<std::size_t>(ChromaWidth()) * static_cast<std::size_t>(ChromaHeight());
    return bytes_per_sample * (luma + 2 * chroma);
}

namespace {

// Deeper samples are stored low byte first. Building them from single bytes gives the same value
// whatever the machine's byte order, and needs no alignment.
unsigned Load16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

void Store16(std::uint8_t* p, unsigned s) {
    p[0] = static_cast<std::uint8_t>(s & 0xff);
    p[1] = static_cast<std::uint8_t>(s >> 8);
}

/// Sample i of a stored frame in the working range, and back.
short WorkingSample(const std::uint8_t* stored, std::size_t i, int bits) {
    if (bits == 8) {
        // Flipping the top bit centres the code on zero and the shift scales it: 0 becomes -32768,
        // 128 becomes 0 and 255 becomes 32512.
        return static_cast<short>((stored[i] ^ 0x80) << 8);
    }
    // i counts samples, hence the doubling to reach bytes. Two bytes can hold more than the depth
    // allows, so at 10 bits a stored 1500 is taken as 1023.
    const unsigned top = (1u << bits) - 1, s = Load16(stored + 2 * i);
    return ToWorking(s > top ? top : s, bits);
}

void StoreSample(std::uint8_t* stored, std::size_t i, short s, int bits) {
    if (bits == 8) {
        stored[i] = FromWorking8(s);
    } else {
        Store16(stored + 2 * i, FromWorking(s, bits));
    }
}

}  // namespace

void Y4mFormat::Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const {
    const int w = header_.width, h = header_.height, bits = header_.bits;
    const ChromaLayout c = header_.chroma;
    if (c.Subsampled()) {
        const std::size_t cw = static_cast<std::size_t>(ChromaWidth());
        const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = cw * static_cast<std::size_t>(ChromaHeight());
        const std::uint8_t* const src = raw.bytes.data();
        for (int r = 0; r < h; ++r) {
            PIXEL_YC* out = dst + static_cast<std::size_t>(r) * stride;
            const std::size_t row = static_cast<std::size_t>(r) * w;
            // Offsets here count samples from the start of the frame. In a 4x2 picture at 4:2:0,
            // luma is 8 and cw and chroma are both 2, so pixel 3 of row 1 reads luma 7, Cb 8 + 0 +
            // 1 = 9 and Cr 11.
            const std::size_t cb_row = luma + static_cast<std::size_t>(r / c.fy) * cw;
            for (int x = 0; x < w; ++x) {
                const std::size_t cb = cb_row + static_cast<std::size_t>(x / c.fx);
                out[x] = {WorkingSample(src, row + x, bits), WorkingSample(src, cb, bits),
                          WorkingSample(src, cb + chroma, bits)};
            }
        }
        return;
    }
    const std::size_t bps = bits > 8 ? 2 : 1;
    const std::size_t plane = bps * static_cast<std::size_t>(w) * h;
    const std::uint8_t* const src = raw.bytes.data();
    for (int r = 0; r < h; ++r) {
        // The three planes have equal size at 4:4:4, so a row's Cb and Cr lie one and two planes
        // beyond its luma.
        const std::uint8_t* y = src + bps * static_cast<std::size_t>(r) * w;
        PIXEL_YC* out = dst + static_cast<std::size_t>(r) * stride;
        if (bits == 8) {
            RowPlanesToYc8(y, y + plane, y + 2 * plane, out, w);
        } else {
            RowPlanesToYc16(y, y + plane, y + 2 * plane, out, w, bits);
        }
    }
}

void Y4mFormat::Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const {
    const int w = header_.width, h = header_.height, bits = header_.bits;
    const ChromaLayout c = header_.chroma;
    if (c.Subsampled()) {
        // Makes room for all three planes before samples are stored by index, as raw may come in
        // empty.
        raw.bytes.resize(FrameBytes());
        const std::size_t cw = static_cast<std::size_t>(ChromaWidth());
        const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = cw * static_cast<std::size_t>(ChromaHeight());
        std::uint8_t* const dst = raw.bytes.data();
        for (int r = 0; r < h; ++r) {
            const PIXEL_YC* in = src + static_cast<std::size_t>(r) * stride;
            const std::size_t row = static_cast<std::size_t>(r) * w;
            const std::size_t cb_row = luma + static_cast<std::size_t>(r / c.fy) * cw;
            for (int x = 0; x < w; ++x) {
                StoreSample(dst, row + x, in[x].y, bits);
                // Each group's chroma is the sample at its top left.
                if (r % c.fy == 0 && x % c.fx == 0) {
                    // Reached once for each group, partial ones included: with fx = 2 and a width
                    // of 5, columns 0, 2 and 4 fill the three samples of a chroma row.
                    const std::size_t cb = cb_row + static_cast<std::size_t>(x / c.fx);
                    StoreSample(dst, cb, in[x].cb, bits);
                    StoreSample(dst, cb + chroma, in[x].cr, bits);
                }
            }
        }
        return;
    }
    const std::size_t bps = bits > 8 ? 2 : 1;
    const std::size_t plane = bps * static_cast<std::size_t>(w) * h;
    raw.bytes.resize(FrameBytes());
    std::uint8_t* const dst = raw.bytes.data();
    for (int r = 0; r < h; ++r) {
        std::uint8_t* y = dst + bps * static_cast<std::size_t>(r) * w;
        const PIXEL_YC* in = src + static_cast<std::size_t>(r) * stride;
        if (bits == 8) {
            RowYcToPlanes8(in, y, y + plane, y + 2 * plane, w);
        } else {
            RowYcToPlanes16(in, y, y + plane, y + 2 * plane, w, bits);
        }
    }
}

void Y4mFormat::DecodeWork(const RawFrame& raw, WorkFrame& work) const {
    // At 4:4:4 the base class decodes the whole picture into work.yc. Otherwise only work.chroma
    // is filled, and yc stays as it was.
    if (!header_.chroma.Subsampled()) {
        FrameFormat::DecodeWork(raw, work);
        return;
    }
    const std::size_t bps = header_.bits > 8 ? 2 : 1;
    const std::size_t luma = static_cast<std::size_t>(header_.width) * header_.height;
    // Cb and Cr follow each other both in the stored frame and in work.chroma, so one run over the
    // samples of both planes converts them together.
    const std::size_t n = 2 * static_cast<std::size_t>(ChromaWidth()) * ChromaHeight();
    work.chroma.resize(n);
    const std::uint8_t* const chroma = raw.bytes.data() + bps * luma;
    if (header_.bits == 8) {
        RowToWorking8(chroma, work.chroma.data(), n);
    } else {
        RowToWorking16(chroma, work.chroma.data(), n, header_.bits);
    }
}

void Y4mFormat::DecodeLuma(const RawFrame& raw, std::vector<short>& luma) const {
    // The luma plane comes first in every layout, its samples one after another.
    const std::size_t n = static_cast<std::size_t>(header_.width) * header_.height;
    luma.resize(n);
    if (header_.bits == 8) {
        RowToWorking8(raw.bytes.data(), luma.data(), n);
    } else {
        RowToWorking16(raw.bytes.data(), luma.data(), n, header_.bits);
    }
}

void Y4mFormat::EncodeWork(const WorkFrame& work, RawFrame& raw) const {
    if (!header_.chroma.Subsampled()) {
        FrameFormat::EncodeWork(work, raw);
        return;
    }
    // raw is the frame the work was decoded from: its luma stays as it was read.
    const std::size_t bps = header_.bits > 8 ? 2 : 1;
    const std::size_t luma = static_cast<std::size_t>(header_.width) * header_.height;
    const std::size_t n = 2 * static_cast<std::size_t>(ChromaWidth()) * ChromaHeight();
    // Changes nothing for a frame that was read, which has this size already. The chroma offset
    // below must agree with the one in DecodeWork, or luma would be overwritten.
    raw.bytes.resize(FrameBytes());
    std::uint8_t* const chroma = raw.bytes.data() + bps * luma;
    if (header_.bits == 8) {
        RowFromWorking8(work.chroma.data(), chroma, n);
    } else {
        RowFromWorking16(work.chroma.data(), chroma, n, header_.bits);
    }
}

Y4mReader::Y4mReader(std::FILE* in, std::string name, std::optional<long long> size)
    : in_(in), name_(std::move(name)), format_([&] {
          // `name` has been moved from by now, so the messages use name_. Members are initialised
          // in the order of their declaration, which means name_ has to be declared before
          // format_.
          std::string line;
          bool newline = false;
          if (!ReadLine(in, line, kMaxHeaderLine, newline)) {
              throw Error(name_ + " is empty: not a Y4M stream");
          }
          if (!newline) {
              if (line.compare(0, std::strlen(kMagic), kMagic) != 0) {
                  ParseY4mHeader(line);  // throws: a wrong magic is the better message
              }
              throw Error("Y4M header: no end of line within " + std::to_string(kMaxHeaderLine) + " bytes");
          }
          return Y4mFormat(ParseY4mHeader(line));
      }()) {
    // Has to wait until the header is read: CountFrames starts from where the stream stands and
    // needs the frame size.
    if (size) {
        frame_count_ = CountFrames(in_, *size, format_.FrameBytes());
    }
}

bool Y4mReader::FrameLine(std::string& line) {
    bool newline = false;
    // False means that not one byte came, which is the regular end of the stream unless the stream
    // reports an error.
    if (!ReadLine(in_, line, kMaxHeaderLine, newline)) {
        if (std::ferror(in_)) {
            throw Error("cannot read " + name_ + ": " + std::strerror(errno));
        }
        return false;
    }
    // A line without its newline is either over the limit, reported here, or cut off by the end of
    // the input, which the next check reports. next_ counts the frames already passed, so messages
    // number frames from 1.
    if (!newline && line.size() >= kMaxHeaderLine) {
        throw Error("frame " + std::to_string(next_ + 1) + ": FRAME line too long: no end of line within " +
                    std::to_string(kMaxHeaderLine) + " bytes (starts \"" + Printable(line) + "\")");
    }
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ') || !newline) {
        throw Error("frame " + std::to_string(next_ + 1) + ": bad FRAME line \"" + Printable(line) +
                    "\" (expected \"FRAME\" and a newline)");
    }
    return true;
}

bool Y4mReader::Skip() {
    std::string line;
    if (!FrameLine(line)) {
        return false;
    }
    const std::size_t want = format_.FrameBytes();
#ifdef _WIN32
    const bool sought = _fseeki64(in_, static_cast<long long>(want), SEEK_CUR) == 0;
#else
    const bool sought = fseeko(in_, static_cast<off_t>(want), SEEK_CUR) == 0;
#endif
    if (!sought) {
        // A pipe: the frame is read and dropped.
        std::vector<std::uint8_t> scratch(std::min(want, kFirstFrameChunk));
        std::size_t left = want;
        while (left > 0) {
            const std::size_t n = std::fread(scratch.data(), 1, std::min(left, scratch.size()), in_);
            // No bytes while some are still due means a read error or a frame cut short.
            if (n == 0) {
                if (std::ferror(in_)) {
                    throw Error("cannot read " + name_ + ": " + std::strerror(errno));
                }
                throw Error("frame " + std::to_string(next_ + 1) + " is truncated: " + std::to_string(left) +
                            " bytes missing (" + std::to_string(want - left) + " of " + std::to_string(want) +
                            " present)");
            }
            left -= n;
        }
    }
    // A skipped frame counts like one that was read, so that raw.index and the numbers in messages
    // remain positions in the input.
    ++next_;
    return true;
}

bool Y4mReader::Read(RawFrame& raw) {
    const long long number = next_ + 1;
    std::string line;
    if (!FrameLine(line)) {
        return false;
    }
    // Keeps the space in front of the parameters, so that the writer's "FRAME" + params makes the
    // same line again. A bare line gives an empty string.
    raw.params = line.substr(5);
    raw.index = next_;
    const std::size_t want = format_.FrameBytes();
    std::size_t got = 0;
    // A buffer left from an earlier frame of this size is filled in one go, without growing.
    if (raw.bytes.size() >= want) {
        raw.bytes.resize(want);
        got = std::fread(raw.bytes.data(), 1, want, in_);
    } else {
        // A header of a few bytes can claim a frame of hundreds of megabytes: the buffer grows
        // as the bytes arrive, so that memory follows the input rather than the claim.
        while (got < want) {
            // Doubles from 1 MiB up to the frame's size: 3,000,000 bytes are read up to 1,048,576,
            // then 2,097,152, then the whole. A short read ends the loop, with got telling how
            // much arrived.
            const std::size_t step = std::min(want, std::max(got * 2, kFirstFrameChunk));
            raw.bytes.resize(step);
            const std::size_t n = std::fread(raw.bytes.data() + got, 1, step - got, in_);
            got += n;
            if (got < step) {
                break;
            }
        }
    }
    if (got != want) {
        // fread comes back short both on a failed read and at an early end; ferror tells them
        // apart.
        if (std::ferror(in_)) {
            throw Error("cannot read " + name_ + ": " + std::strerror(errno));
        }
        throw Error("frame " + std::to_string(number) + " is truncated: " + std::to_string(want - got) +
                    " bytes missing (" + std::to_string(got) + " of " + std::to_string(want) + " present)");
    }
    ++next_;
    return true;
}

// The header goes out on construction, ahead of any frame, so a stream without frames still has
// one. header.line already ends in a newline.
Y4mWriter::Y4mWriter(std::FILE* out, const Y4mHeader& header, std::size_t piece) : out_(out), piece_(piece) {
    if (!WriteInPieces(out_, header.line.data(), header.line.size(), piece_)) {
        throw Error(WriteError("the output"));
    }
}

void Y4mWriter::Write(const RawFrame& raw) {
    const std::string line = "FRAME" + raw.params + "\n";
    if (!WriteInPieces(out_, line.data(), line.size(), piece_) ||
        !WriteInPieces(out_, raw.bytes.data(), raw.bytes.size(), piece_)) {
        throw Error(WriteError("the output"));
    }
}

void Y4mWriter::Finish() {
    // stdio may still hold bytes that Write handed over, so a failure such as a full disk can show
    // up only here. The stream is not closed.
    if (std::fflush(out_) != 0) {
        throw Error(WriteError("the output"));
    }
}

}  // namespace tav
