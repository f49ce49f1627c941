/*
 * Reads and writes Y4M streams and converts their planar 4:4:4 samples to interleaved working
 * pixels and back. The reader consumes the header as it is constructed, so each Read starts at a
 * FRAME line and fills a RawFrame with the stored bytes. Decode and Encode then work on such
 * frames using only the parsed header and their arguments. The header line and the parameters of
 * each frame are kept as text, so the writer can put them out unchanged. Bad input and failed
 * writes are thrown as Error.
 */
#include "cli/y4m.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

namespace tav {

namespace {

constexpr char kMagic[] = "YUV4MPEG2";
constexpr std::size_t kMaxHeaderLine = 4096;
constexpr char kConvertHint[] =
    "; tavrelin reads 4:4:4 only (C444, C444p10, C444p12, C444p16): convert first, for example with "
    "ffmpeg -i INPUT -pix_fmt yuv444p -f yuv4mpegpipe - (yuv444p10le, yuv444p12le or yuv444p16le for "
    "deeper samples)";

/// Colour-space tags of layouts this host does not take, with a name for the message.
struct OtherLayout {
    const char* tag;
    const char* name;
};

// Tags are compared whole, so "420" does not catch a longer tag that merely begins with it; such a
// tag is reported as unknown unless it has its own entry.
constexpr OtherLayout kOtherLayouts[] = {
    {"420jpeg", "4:2:0"},    {"420paldv", "4:2:0"},   {"420mpeg2", "4:2:0"},   {"420", "4:2:0"},
    {"420p10", "4:2:0"},     {"420p12", "4:2:0"},     {"420p16", "4:2:0"},     {"422", "4:2:2"},
    {"422p10", "4:2:2"},     {"422p12", "4:2:2"},     {"422p16", "4:2:2"},     {"411", "4:1:1"},
    {"440", "4:4:0"},        {"mono", "mono"},        {"mono10", "mono"},      {"mono12", "mono"},
    {"mono16", "mono"},      {"444alpha", "4:4:4 with an alpha plane"},
};

// Parses the number after the field's letter. from_chars accepts a minus sign, so "W-5" gets as
// far as the "not positive" message, while "W1920x" stops at "not a number" because characters are
// left over. The limit is checked before the value is narrowed to int.
int ParseSide(const std::string& token, const char* what) {
    const char* first = token.data() + 1;
    const char* last = token.data() + token.size();
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (first == last) {
        throw Error(std::string("Y4M header: the ") + what + " is empty");
    }
    if (ec == std::errc::result_out_of_range) {
        throw Error(std::string("Y4M header: the ") + what + " '" + token.substr(1) + "' is absurdly large");
    }
    if (ec != std::errc() || ptr != last) {
        throw Error(std::string("Y4M header: the ") + what + " '" + token.substr(1) + "' is not a number");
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

// Makes input fit for an error message: at most 40 characters, with each byte outside printable
// ASCII shown as '?', so a binary file cannot put control codes on the terminal.
std::string Printable(const std::string& s) {
    std::string out;
    for (const char c : s.substr(0, 40)) {
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s.size() > 40 ? out + "..." : out;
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
        // A line longer than the limit ends here with true and saw_newline still false, as does a
        // last line cut off by the end of input. Callers must check saw_newline to tell these from
        // a complete line.
        if (line.size() >= limit) {
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

}  // namespace

// Expects the line without its newline, which is added back at the end. Fields may come in any
// order, and when one is repeated the last value wins.
Y4mHeader ParseY4mHeader(const std::string& line) {
    // The magic must be followed by a space or the end of the line, so "YUV4MPEG25" is refused. A
    // bare magic passes here and fails below for want of a width.
    if (line.compare(0, std::strlen(kMagic), kMagic) != 0 ||
        (line.size() > std::strlen(kMagic) && line[std::strlen(kMagic)] != ' ')) {
        throw Error("not a Y4M stream: it does not start with \"YUV4MPEG2 \" (starts with \"" + Printable(line) +
                    "\")");
    }
    Y4mHeader h;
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
                colour = token.substr(1);
                break;
            case 'X':
                if (token == "XCOLORRANGE=FULL") {
                    h.range = Range::Full;
                }
                break;
            default:
                break;  // F, I, A and anything newer pass through untouched
        }
    }
    if (!have_w || !have_h) {
        throw Error(std::string("Y4M header: no ") + (have_w ? "height H" : "width W") + " field");
    }
    // One side is widened before multiplying, so the product is computed in long long and not in
    // int.
    if (static_cast<long long>(h.width) * h.height > kMaxY4mPixels) {
        throw Error("Y4M header: a frame of " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                    " pixels is too large (at most " + std::to_string(kMaxY4mPixels) + " pixels)");
    }
    // A bare "C" leaves the string empty too and is treated like a missing field.
    if (colour.empty()) {
        throw Error(std::string("Y4M header: no C field, which means 4:2:0") + kConvertHint);
    }
    if (colour == "444") {
        h.bits = 8;
    } else if (colour == "444p10") {
        h.bits = 10;
    } else if (colour == "444p12") {
        h.bits = 12;
    } else if (colour == "444p16") {
        h.bits = 16;
    } else {
        for (const OtherLayout& other : kOtherLayouts) {
            if (colour == other.tag) {
                throw Error("Y4M header: colour space C" + colour + " is " + other.name + kConvertHint);
            }
        }
        throw Error("Y4M header: unknown colour space 'C" + Printable(colour) + "'" + kConvertHint);
    }
    h.line = line + "\n";
    return h;
}

// Three full planes, with two bytes a sample above 8 bits: 1920x1080 takes 6,220,800 bytes at 8
// bits and 12,441,600 at 10.
std::size_t Y4mFormat::FrameBytes() const {
    const std::size_t bytes_per_sample = header_.bits > 8 ? 2 : 1;
    return static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(header_.height) * 3 * bytes_per_sample;
}

// Spreads the three stored planes over the pixels. `stride` counts pixels of `dst`, while stored
// rows are packed with no padding. raw.bytes must hold at least FrameBytes() bytes, as there is no
// check here.
void Y4mFormat::Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const {
    const int w = header_.width, h = header_.height, bits = header_.bits;
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    const std::uint8_t* const src = raw.bytes.data();
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < h; ++y) {
            // Plane p goes to the p-th short of each pixel, which is why the samples are 3 apart;
            // this relies on PIXEL_YC being three shorts in a row, starting with y.
            short* out = &dst[static_cast<std::size_t>(y) * stride].y + p;
            const std::size_t row = p * plane + static_cast<std::size_t>(y) * w;
            if (bits == 8) {
                const std::uint8_t* in = src + row;
                for (int x = 0; x < w; ++x) {
                    // Centres the code on zero and scales it by 256: 0 becomes -32768, 128 becomes
                    // 0 and 255 becomes 32512, all within a short.
                    out[3 * x] = static_cast<short>((in[x] - 128) * 256);
                }
            } else {
                const std::uint8_t* in = src + 2 * row;
                const unsigned top = (1u << bits) - 1;
                for (int x = 0; x < w; ++x) {
                    // Deeper samples are stored low byte first: the bytes 2 and 1 give 2 + 256 =
                    // 258.
                    unsigned v = in[2 * x] | (in[2 * x + 1] << 8);
                    // Stray bits above the depth are out of range; hold them to the top code.
                    v = v > top ? top : v;
                    out[3 * x] = ToWorking(v, bits);
                }
            }
        }
    }
}

void Y4mFormat::Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const {
    const int w = header_.width, h = header_.height, bits = header_.bits;
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    raw.bytes.resize(FrameBytes());
    std::uint8_t* const dst = raw.bytes.data();
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < h; ++y) {
            const short* in = &src[static_cast<std::size_t>(y) * stride].y + p;
            const std::size_t row = p * plane + static_cast<std::size_t>(y) * w;
            if (bits == 8) {
                std::uint8_t* out = dst + row;
                for (int x = 0; x < w; ++x) {
                    // Adding 128 before the shift rounds to the nearest code, so 300 gives 129,
                    // and a decoded sample returns to its exact code. The lowest input, -32768,
                    // gives 0, but 32767 gives 256, so only the top needs clamping.
                    const int v = ((in[3 * x] + 128) >> 8) + 128;
                    out[x] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
                }
            } else {
                std::uint8_t* out = dst + 2 * row;
                for (int x = 0; x < w; ++x) {
                    const unsigned v = FromWorking(in[3 * x], bits);
                    out[2 * x] = static_cast<std::uint8_t>(v & 0xff);
                    out[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
        }
    }
}

// The header is parsed inside the initialiser because format_ is built from it. The lambda uses
// name_, so name_ must be declared before format_ in the class, as members are initialised in that
// order.
Y4mReader::Y4mReader(std::FILE* in, std::string name, std::optional<long long> size)
    : in_(in), name_(std::move(name)), format_([&] {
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
    if (size) {
        // The 6 bytes are a plain "FRAME\n". Division drops an incomplete last frame, and FRAME
        // lines with parameters are longer than assumed, so the count is an estimate; Read does
        // not depend on it.
        const long long per_frame = static_cast<long long>(format_.FrameBytes()) + 6;
        frame_count_ = (*size - static_cast<long long>(format_.Header().line.size())) / per_frame;
    }
}

// Returns false only when the input ends before any byte of a FRAME line; an end inside a frame
// throws instead. next_ moves on only after a whole frame, and messages count frames from 1 while
// raw.index counts from 0.
bool Y4mReader::Read(RawFrame& raw) {
    const long long number = next_ + 1;
    std::string line;
    bool newline = false;
    if (!ReadLine(in_, line, kMaxHeaderLine, newline)) {
        // getc returns EOF both at the end and on failure; without this test a read error would
        // pass for a normal end of the stream.
        if (std::ferror(in_)) {
            throw Error("cannot read " + name_ + ": " + std::strerror(errno));
        }
        return false;
    }
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ') || !newline) {
        throw Error("frame " + std::to_string(number) + ": bad FRAME line \"" + Printable(line) +
                    "\" (expected \"FRAME\" and a newline)");
    }
    // Keeps the leading space, so "FRAME Ip" yields " Ip" and Write can join it straight onto
    // "FRAME".
    raw.params = line.substr(5);
    raw.index = next_;
    const std::size_t want = format_.FrameBytes();
    raw.bytes.resize(want);
    const std::size_t got = std::fread(raw.bytes.data(), 1, want, in_);
    if (got != want) {
        if (std::ferror(in_)) {
            throw Error("cannot read " + name_ + ": " + std::strerror(errno));
        }
        throw Error("frame " + std::to_string(number) + " is truncated: " + std::to_string(want - got) +
                    " bytes missing (" + std::to_string(got) + " of " + std::to_string(want) + " present)");
    }
    ++next_;
    return true;
}

Y4mWriter::Y4mWriter(std::FILE* out, const Y4mHeader& header) : out_(out) {
    if (std::fwrite(header.line.data(), 1, header.line.size(), out_) != header.line.size()) {
        throw Error(std::string("cannot write the output: ") + std::strerror(errno));
    }
}

void Y4mWriter::Write(const RawFrame& raw) {
    const std::string line = "FRAME" + raw.params + "\n";
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
        std::fwrite(raw.bytes.data(), 1, raw.bytes.size(), out_) != raw.bytes.size()) {
        throw Error(std::string("cannot write the output: ") + std::strerror(errno));
    }
}

// fwrite may only have filled the buffer, so a full disk can first show up here. The file is
// flushed but not closed.
void Y4mWriter::Finish() {
    if (std::fflush(out_) != 0) {
        throw Error(std::string("cannot write the output: ") + std::strerror(errno));
    }
}

// Appends the same bytes that Write would put out, leaving what `out` already holds in place.
void AppendY4mFrame(const RawFrame& raw, std::string& out) {
    out += "FRAME" + raw.params + "\n";
    out.append(reinterpret_cast<const char*>(raw.bytes.data()), raw.bytes.size());
}

}  // namespace tav
