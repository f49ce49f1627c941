/*
 * Builds Y4M and PNG data in memory, takes such data apart again, and runs the command-line
 * program on it through the shell. Streams and files travel as byte strings, so what a builder
 * returns can be fed to a run and the captured output compared or decoded afterwards. The Y4M
 * writer and reader share one plane layout, which fixes sample counts and byte offsets for both. A
 * run keeps its input, output and error text in a scratch folder that is gone once the result has
 * been returned.
 */
#include "tests/cli/support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <zlib.h>

namespace tav::test {

std::string MakeY4m(const std::string& header, int w, int h, int bits, int frames, std::uint32_t seed) {
    return MakeY4m(header, Y4mPlanes{w, h, bits, 1, 1}, frames, seed);
}

std::size_t Y4mPlanes::FrameBytes() const {
    // For 5 x 3 luma with fx = fy = 2 the chroma planes are 3 x 2, so this counts 15 + 6 + 6 = 27
    // samples: 27 bytes at 8 bits, 54 above that.
    std::size_t samples = 0;
    for (int p = 0; p < 3; ++p) {
        samples += static_cast<std::size_t>(PlaneWidth(p)) * PlaneHeight(p);
    }
    return samples * (bits > 8 ? 2 : 1);
}

std::string MakeY4m(const std::string& header, const Y4mPlanes& planes, int frames, std::uint32_t seed) {
    const int bits = planes.bits;
    const std::size_t samples = planes.FrameBytes() / (bits > 8 ? 2 : 1);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<unsigned> sample(0, (1u << bits) - 1);
    std::string s = header + "\n";
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        // Samples are drawn in storage order, plane after plane, and two random numbers are taken
        // for each even when the first is replaced below, so the seed alone decides the content.
        for (std::size_t i = 0; i < samples; ++i) {
            // Runs of the extremes beside uniform values, as real footage clips.
            unsigned v = sample(rng);
            // One sample in eight becomes 0 and one in eight the top code, for instance 1023 at 10
            // bits.
            const unsigned pick = rng() % 8;
            v = pick == 0 ? 0 : (pick == 1 ? (1u << bits) - 1 : v);
            if (bits > 8) {
                // The low byte goes first, so 1023 is stored as FF 03; PlaneOf reads the pair in
                // the same order.
                s += static_cast<char>(v & 0xff);
                s += static_cast<char>(v >> 8);
            } else {
                s += static_cast<char>(v);
            }
        }
    }
    return s;
}

std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string ChunkBytes(const std::string& type, const std::string& data) {
    // The checksum covers type and data but not the length field, and the length counts the data
    // alone.
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(static_cast<std::uint32_t>(crc));
}

std::vector<PngChunk> ChunksOf(const std::string& png) {
    std::vector<PngChunk> chunks;
    // The first chunk follows the 8-byte signature.
    std::size_t at = 8;
    // Length, type and checksum take 4 bytes each, so an empty chunk still fills 12. A shorter
    // tail ends the walk quietly, and stored checksums are skipped without being compared.
    while (at + 12 <= png.size()) {
        const auto byte = [&](std::size_t i) {
            // Going through unsigned char keeps bytes from 0x80 up from being sign-extended and
            // spoiling the length.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + i]));
        };
        const std::size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (at + 12 + length > png.size()) {
            throw std::runtime_error("a chunk runs past the end of the PNG");
        }
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::string WithChunks(const std::string& png, const std::string& after_header, const std::string& before_end) {
    // Signature, chunk framing and the 13 data bytes of IHDR put the first cut at byte 33. The
    // second cut assumes that the file ends with an empty IEND and nothing after it.
    constexpr std::size_t kPastHeader = 8 + 12 + 13;
    constexpr std::size_t kEnd = 12;
    return png.substr(0, kPastHeader) + after_header + png.substr(kPastHeader, png.size() - kPastHeader - kEnd) +
           before_end + png.substr(png.size() - kEnd);
}

std::string Deflate(const std::string& bytes) {
    // This is zlib's upper limit for the compressed size; compress2 then overwrites it with the
    // real length, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    out.resize(size);
    return out;
}

std::vector<unsigned> PlaneOf(const std::string& y4m, int w, int h, int bits, int frame, int plane) {
    return PlaneOf(y4m, Y4mPlanes{w, h, bits, 1, 1}, frame, plane);
}

std::vector<unsigned> PlaneOf(const std::string& y4m, const Y4mPlanes& planes, int frame, int plane) {
    const std::size_t bps = planes.bits > 8 ? 2 : 1;
    // Skips the header line, the whole frames before this one, and this frame's own 6-byte FRAME
    // line. With 8-bit 4:4:4 at 37 x 7 a frame holds 777 bytes, so frame 1 starts 783 bytes after
    // frame 0.
    std::size_t pos = y4m.find('\n') + 1 + frame * (6 + planes.FrameBytes()) + 6;
    for (int p = 0; p < plane; ++p) {
        pos += bps * planes.PlaneWidth(p) * planes.PlaneHeight(p);
    }
    std::vector<unsigned> out(static_cast<std::size_t>(planes.PlaneWidth(plane)) * planes.PlaneHeight(plane));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(y4m.data() + pos + i * bps);
        out[i] = bps == 2 ? (p[0] | p[1] << 8) : p[0];
    }
    return out;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrelin-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, hence the modifiable string.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code a failed removal is not thrown, which from a destructor would end the
    // test program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::string& data) {
    // The temporary stream closes at the end of the statement, so the data is written out before a
    // program started next reads the file.
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

namespace {

std::string Quote(const std::string& arg) {
    std::string q(1, '\'');
    for (const char c : arg) {
        if (c == '\'') {
            // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
            // quote added and the string reopened: it's becomes 'it'\''s'.
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    q.push_back('\'');
    return q;
}

RunResult Run(const std::vector<std::string>& args, const std::string& input, bool pipe, long address_kib) {
    ScratchDir io;
    WriteFile(io.Path("in"), input);
    std::string cmd = Quote(TAV_CLI_PATH);
    for (const std::string& a : args) {
        cmd.append(" ").append(Quote(a));
    }
    if (address_kib != 0) {
        // The limit is set inside the parentheses added below, so it binds the program but not the
        // cat feeding it; if it cannot be set, the program is not started.
        cmd = "ulimit -v " + std::to_string(address_kib) + " && exec " + cmd;
    }
    // A pipeline's status is that of its last command, so the program's own status comes back in
    // both forms. The redirections appended next also apply to that last command.
    cmd = pipe ? "cat " + Quote(io.Path("in")) + " | (" + cmd + ")" : "(" + cmd + ") <" + Quote(io.Path("in"));
    cmd.append(" >").append(Quote(io.Path("out")));
    cmd.append(" 2>").append(Quote(io.Path("err")));
    const int raw = std::system(cmd.c_str());
    // The status stays -1 unless a normal exit below 128 is seen; a segmentation fault, reported
    // as 128 + 11 = 139, therefore leaves -1.
    RunResult r;
    // The shell reports a program killed by a signal as 128 + the signal.
    if (raw != -1 && WIFEXITED(raw) && WEXITSTATUS(raw) < 128) {
        r.status = WEXITSTATUS(raw);
    }
    r.out = ReadFile(io.Path("out"));
    r.err = ReadFile(io.Path("err"));
    return r;
}

}  // namespace

RunResult RunTavrelin(const std::vector<std::string>& args, const std::string& input) {
    return Run(args, input, false, 0);
}

RunResult RunTavrelinOnPipe(const std::vector<std::string>& args, const std::string& input, long address_kib) {
    return Run(args, input, true, address_kib);
}

}  // namespace tav::test
