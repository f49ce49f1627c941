// Fuzz target for the Y4M reader of the command-line host. Any input must come back as frames
// or as an Error, never a crash, a leak or a read out of bounds. Every frame read is also
// decoded to working samples and encoded back, as the whole picture and as the filter's working
// frame: both must give the stored bytes again, with samples above the depth held to the top
// code, except that a subsampled layout's working frame leaves the luma bytes as they are. The
// whole-picture view of a working frame must be the picture itself. The stream is read as a
// file, whose frame count (made before reading, from a sample of its FRAME lines) must be one
// the file has room for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/io/y4m.h"
#include "fuzz/memory_file.h"

namespace {

[[noreturn]] void Finding(const char* what, long long frame, std::size_t at) {
    std::fprintf(stderr, "Y4M reader finding: %s (frame %lld, byte %zu)\n", what, frame, at);
    std::abort();
}

/// What Encode(Decode(raw)) must give: the stored bytes, with stray high bits held to the top
/// from byte `from` on.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& bytes, int bits, std::size_t from = 0) {
    std::vector<std::uint8_t> want = bytes;
    if (bits > 8 && bits < 16) {
        const unsigned top = (1u << bits) - 1;
        for (std::size_t i = from; i + 1 < want.size(); i += 2) {
            if (static_cast<unsigned>(want[i] | (want[i + 1] << 8)) > top) {
                want[i] = static_cast<std::uint8_t>(top & 0xff);
                want[i + 1] = static_cast<std::uint8_t>(top >> 8);
            }
        }
    }
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* in = tav::fuzz::MemoryFile(data, size);
    try {
        tav::Y4mReader reader(in, "input", static_cast<long long>(size));
        const tav::Y4mFormat& format = reader.Y4m();
        const int w = format.Width(), h = format.Height();
        if (w < 1 || h < 1 || w > tav::kMaxY4mSide || h > tav::kMaxY4mSide) {
            Finding("header accepted with a size out of range", 0, 0);
        }
        const tav::ChromaLayout chroma = format.Chroma();
        const int fx = chroma.fx, fy = chroma.fy;
        if (!(fx == 1 && fy == 1) && !(fx == 2 && fy == 1) && !(fx == 2 && fy == 2) && !(fx == 4 && fy == 1)) {
            Finding("header accepted with a layout not read", 0, 0);
        }
        const std::size_t bps = format.Header().bits > 8 ? 2 : 1;
        const std::size_t luma_bytes = bps * static_cast<std::size_t>(w) * h;
        const std::size_t chroma_samples = static_cast<std::size_t>((w + fx - 1) / fx) * ((h + fy - 1) / fy);
        if (format.FrameBytes() != luma_bytes + 2 * bps * chroma_samples) {
            Finding("frame size does not match the layout", 0, 0);
        }
        const std::size_t least_frame = format.FrameBytes() + std::strlen("FRAME\n");
        const std::size_t room = size - format.Header().line.size();
        if (reader.FrameCount() &&
            (*reader.FrameCount() < 0 || static_cast<std::size_t>(*reader.FrameCount()) > room / least_frame)) {
            Finding("a file counted as more frames than it has room for", 0, 0);
        }
        tav::RawFrame raw;
        tav::RawFrame back;
        std::vector<PIXEL_YC> work;
        tav::WorkFrame working;
        std::vector<PIXEL_YC> view;
        long long frames = 0;
        while (reader.Read(raw)) {
            if (raw.bytes.size() != format.FrameBytes() || raw.index != frames) {
                Finding("frame of the wrong size or index", frames, 0);
            }
            work.assign(static_cast<std::size_t>(w) * h, PIXEL_YC{});
            format.Decode(raw, work.data(), w);
            format.Encode(work.data(), w, back);
            const std::vector<std::uint8_t> want = Expected(raw.bytes, format.Header().bits);
            if (back.bytes != want) {
                std::size_t at = 0;
                while (at < want.size() && back.bytes[at] == want[at]) {
                    ++at;
                }
                Finding("decode and encode do not give the stored bytes back", frames, at);
            }
            format.DecodeWork(raw, working);
            format.View(raw, working, view);
            if (view.size() != work.size() ||
                std::memcmp(view.data(), work.data(), work.size() * sizeof(PIXEL_YC)) != 0) {
                Finding("the view of the working frame is not the decoded picture", frames, 0);
            }
            back = raw;
            format.EncodeWork(working, back);
            const std::vector<std::uint8_t> want_work =
                chroma.Subsampled() ? Expected(raw.bytes, format.Header().bits, luma_bytes) : want;
            if (back.bytes != want_work) {
                std::size_t at = 0;
                while (at < want_work.size() && back.bytes[at] == want_work[at]) {
                    ++at;
                }
                Finding("the working frame does not give the stored bytes back", frames, at);
            }
            ++frames;
        }
    } catch (const tav::Error&) {
        // Refused with a message: the wanted outcome for a bad stream.
    }
    std::fclose(in);
    return 0;
}
