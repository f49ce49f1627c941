// Fuzz target for the PNG reader of the command-line host, from memory and as a stream. Any
// input must come back as an image or as an Error, never a crash, a leak or a read out of
// bounds. An image read must be RGB or RGBA at 8 or 16 bits with every sample in range, must
// come back exactly from the trip to working YCbCr and back, and must read back the same,
// chunks and all, after being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/io/png_io.h"
#include "fuzz/png_checksums.h"

namespace {

using tav::fuzz::FixChecksums;
using tav::fuzz::Load32;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "PNG reader finding: %s\n", what);
    std::abort();
}

/// Length of the first chunk of this type, or 0 when there is none.
std::uint32_t ChunkLength(const std::string& png, const char* type) {
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + Load32(png, at)) {
        if (png.compare(at + 4, 4, type) == 0) {
            return Load32(png, at);
        }
    }
    return 0;
}

// libpng reads an iCCP chunk only from 92 bytes on, yet writes a small profile that packs
// well (an empty tag table, a run of zeros) into fewer; it then refuses its own chunk.
constexpr std::uint32_t kLeastIccpLibpngReads = 92;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string png(reinterpret_cast<const char*>(data), size);
    FixChecksums(png);
    if (std::FILE* stream = png.empty() ? nullptr : fmemopen(png.data(), png.size(), "rb"); stream != nullptr) {
        // Read as from a pipe: what comes back is where the file starts, never more.
        try {
            const std::string streamed = tav::ReadPngStream(stream, "input");
            if (png.compare(0, streamed.size(), streamed) != 0) {
                Finding("the stream reader changed or added bytes");
            }
        } catch (const tav::Error&) {
        }
        std::fclose(stream);
    }
    tav::PngImage image;
    try {
        image = tav::DecodePng(png, "input");
    } catch (const tav::Error&) {
        return 0;  // refused with a message: the wanted outcome for a bad file
    }
    if ((image.bits != 8 && image.bits != 16) || (image.channels != 3 && image.channels != 4) || image.width < 1 ||
        image.height < 1 ||
        image.samples.size() != static_cast<std::size_t>(image.width) * image.height * image.channels) {
        Finding("image accepted with an impossible shape");
    }
    for (const std::uint16_t s : image.samples) {
        if (image.bits == 8 && s > 255) {
            Finding("8-bit sample above 255");
        }
    }

    for (const tav::Matrix matrix : {tav::Matrix::Bt601, tav::Matrix::Bt709}) {
        tav::PngReader reader(image, matrix);
        tav::RawFrame raw;
        if (!reader.Read(raw) || reader.Read(raw)) {
            Finding("a PNG stream is not exactly one frame");
        }
        const tav::FrameFormat& format = reader.Format();
        std::vector<PIXEL_YC> work(static_cast<std::size_t>(format.Width()) * format.Height());
        format.Decode(raw, work.data(), format.Width());
        format.Encode(work.data(), format.Width(), raw);
        const tav::PngImage out = reader.Png().FromRaw(raw);
        if (out.samples.size() != image.samples.size()) {
            Finding("the trip through YCbCr changed the number of samples");
        }
        if (out.samples != image.samples) {
            Finding("the trip through YCbCr and back, with nothing changed between, changed a sample");
        }
    }

    const std::string written = tav::EncodePng(image);
    const tav::PngImage again = tav::DecodePng(written, "written");
    if (again.width != image.width || again.height != image.height || again.bits != image.bits ||
        again.channels != image.channels || again.samples != image.samples) {
        Finding("an image written out and read back differs");
    }
    tav::PngMetadata kept = image.meta;
    if (kept.icc && !again.meta.icc && ChunkLength(written, "iCCP") < kLeastIccpLibpngReads) {
        kept.icc.reset();
    }
    if (again.meta != kept) {
        Finding("the chunks carried beside the picture differ after writing it out and reading it back");
    }
    return 0;
}
