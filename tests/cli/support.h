// Shared helpers of the command-line host's tests: Y4M streams built in memory, scratch
// folders, and running the tavrelin program itself.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tav::test {

/// A Y4M stream: header line (without newline) and frames of random samples at a depth.
std::string MakeY4m(const std::string& header, int w, int h, int bits, int frames, std::uint32_t seed);

/// The samples of one plane (0 y, 1 cb, 2 cr) of frame `frame` of a stream made by MakeY4m
/// or written by tavrelin (plain FRAME lines), as numbers.
std::vector<unsigned> PlaneOf(const std::string& y4m, int w, int h, int bits, int frame, int plane);

/// The planes of a stored frame: w x h luma, then Cb and Cr with one sample to every fx pixels
/// across and fy rows down, a partial group at the right or bottom still having one.
struct Y4mPlanes {
    int w = 1;
    int h = 1;
    int bits = 8;
    int fx = 1;
    int fy = 1;
    int PlaneWidth(int plane) const { return plane == 0 ? w : (w + fx - 1) / fx; }
    int PlaneHeight(int plane) const { return plane == 0 ? h : (h + fy - 1) / fy; }
    std::size_t FrameBytes() const;
};

/// The same two for any layout; those above are their 4:4:4 case.
std::string MakeY4m(const std::string& header, const Y4mPlanes& planes, int frames, std::uint32_t seed);
std::vector<unsigned> PlaneOf(const std::string& y4m, const Y4mPlanes& planes, int frame, int plane);

/// PNG files taken apart and put together chunk by chunk, independently of the host's reader.
struct PngChunk {
    std::string type;
    std::string data;
};
std::string Be32(std::uint32_t v);
/// One chunk with its length and checksum.
std::string ChunkBytes(const std::string& type, const std::string& data);
/// The chunks of a PNG file, in order (the signature skipped).
std::vector<PngChunk> ChunksOf(const std::string& png);
/// A PNG with chunks added right after IHDR and right before IEND.
std::string WithChunks(const std::string& png, const std::string& after_header, const std::string& before_end);
/// A zlib stream of the bytes.
std::string Deflate(const std::string& bytes);

/// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    /// Names of the files in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string dir_;
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);

struct RunResult {
    int status = -1;  ///< exit status, or -1 when the program did not exit normally (a crash)
    std::string out;
    std::string err;
};

/// Runs the tavrelin program with these arguments and standard input.
RunResult RunTavrelin(const std::vector<std::string>& args, const std::string& input = "");

/// The same with standard input a pipe that carries `input`, under `ulimit -v` of
/// `address_kib` KiB when that is not 0.
RunResult RunTavrelinOnPipe(const std::vector<std::string>& args, const std::string& input, long address_kib = 0);

}  // namespace tav::test
