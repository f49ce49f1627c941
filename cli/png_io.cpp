#include "cli/png_io.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "cli/io.h"

namespace tav {

namespace {

struct ReadState {
    const std::string* data;
    std::size_t pos = 0;
    char message[256] = {};
};

void OnError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t size) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (state->data->size() - state->pos < size) {
        png_error(png, "the file ends early (truncated)");
    }
    std::memcpy(out, state->data->data() + state->pos, size);
    state->pos += size;
}

struct Header {
    png_uint_32 width = 0, height = 0;
    int bits = 0, colour = 0;
};

constexpr png_uint_32 kMaxSide = 32768;
constexpr unsigned long long kMaxPixels = 1ULL << 27;

// Kept free of objects with destructors: libpng leaves this function by longjmp on error.
bool DecodeInto(ReadState& state, PngImage& image, std::vector<std::uint8_t>& bytes, std::vector<png_bytep>& rows,
                Header& head, bool& grey, bool& too_big, bool& truncated) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (png == nullptr) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, ReadBytes);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    png_get_IHDR(png, info, &head.width, &head.height, &head.bits, &head.colour, nullptr, nullptr, nullptr);
    if ((head.colour & PNG_COLOR_MASK_COLOR) == 0) {
        grey = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (static_cast<unsigned long long>(head.width) * head.height > kMaxPixels) {
        too_big = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Deflate packs at most 1032 bytes into one, so a file this short cannot hold the picture
    // its header claims; refusing it here spares allocating the whole picture for a few bytes.
    if (static_cast<unsigned long long>(head.height) * png_get_rowbytes(png, info) >
        1032ULL * state.data->size() + head.height + 1024) {
        truncated = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (head.colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = static_cast<int>(head.width);
    image.height = static_cast<int>(head.height);
    image.bits = png_get_bit_depth(png, info);
    image.channels = png_get_channels(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    bytes.resize(row_bytes * head.height);
    rows.resize(head.height);
    for (png_uint_32 y = 0; y < head.height; ++y) {
        rows[y] = bytes.data() + y * row_bytes;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct WriteState {
    std::string* out;
    char message[256] = {};
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
    static_cast<WriteState*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), size);
}

void FlushNothing(png_structp) {}

void OnWriteError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

bool EncodeInto(WriteState& state, const PngImage& image, std::vector<png_bytep>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnWriteError, OnWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, WriteBytes, FlushNothing);
    png_set_IHDR(png, info, image.width, image.height, image.bits,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

/// The first chunk that claims more bytes than the file has left, as a message; empty when
/// every chunk fits. libpng allocates (and clears) a text chunk's claimed length before it
/// reads a byte of it, and only warns when the length is absurd, so a few bytes could claim
/// gigabytes.
std::string ChunkPastTheEnd(const std::string& data) {
    std::size_t at = 8;
    while (data.size() - at >= 8) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[at + i]); };
        const unsigned long long length = static_cast<unsigned long long>(byte(0)) << 24 | byte(1) << 16 |
                                          byte(2) << 8 | byte(3);
        const std::size_t left = data.size() - at - 8;
        if (length + 4 > left) {
            std::string type;
            for (std::size_t i = 4; i < 8; ++i) {
                type += byte(i) >= 0x20 && byte(i) < 0x7f ? static_cast<char>(byte(i)) : '?';
            }
            return "the " + type + " chunk claims " + std::to_string(length) + " bytes, but " +
                   std::to_string(left < 4 ? 0 : left - 4) + " follow (truncated)";
        }
        if (data.compare(at + 4, 4, "IEND") == 0) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return {};
}

}  // namespace

bool LooksLikePng(const std::string& head) {
    return head.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(head.data()), 0, 8) == 0;
}

PngImage DecodePng(const std::string& data, const std::string& name) {
    if (!LooksLikePng(data)) {
        throw Error(name + ": not a PNG image (no PNG signature)");
    }
    if (const std::string past = ChunkPastTheEnd(data); !past.empty()) {
        throw Error(name + ": broken PNG: " + past);
    }
    ReadState state;
    state.data = &data;
    PngImage image;
    std::vector<std::uint8_t> bytes;
    std::vector<png_bytep> rows;
    Header head;
    bool grey = false, too_big = false, truncated = false;
    if (!DecodeInto(state, image, bytes, rows, head, grey, too_big, truncated)) {
        if (grey) {
            throw Error(name + ": a grey image has no colour to realign (tavrelin needs RGB or RGBA)");
        }
        if (too_big) {
            throw Error(name + ": a picture of " + std::to_string(head.width) + "x" + std::to_string(head.height) +
                        " pixels is too large");
        }
        if (truncated) {
            throw Error(name + ": broken PNG: " + std::to_string(data.size()) + " bytes cannot hold a picture of " +
                        std::to_string(head.width) + "x" + std::to_string(head.height) + " pixels (truncated)");
        }
        throw Error(name + ": broken PNG: " + state.message);
    }
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height * image.channels;
    image.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        image.samples[i] =
            image.bits == 16 ? static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]) : bytes[i];
    }
    return image;
}

std::string EncodePng(const PngImage& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height * image.channels;
    std::vector<std::uint8_t> bytes((image.bits == 16 ? 2 : 1) * count);
    for (std::size_t i = 0; i < count; ++i) {
        if (image.bits == 16) {
            bytes[2 * i] = static_cast<std::uint8_t>(image.samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(image.samples[i] & 0xff);
        } else {
            bytes[i] = static_cast<std::uint8_t>(image.samples[i]);
        }
    }
    const std::size_t row_bytes = bytes.size() / image.height;
    std::vector<png_bytep> rows(image.height);
    for (int y = 0; y < image.height; ++y) {
        rows[y] = bytes.data() + y * row_bytes;
    }
    std::string out;
    WriteState state;
    state.out = &out;
    if (!EncodeInto(state, image, rows)) {
        throw Error(std::string("cannot encode the PNG: ") + state.message);
    }
    return out;
}

PngImage MakeRgb8(int width, int height) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.samples.assign(static_cast<std::size_t>(width) * height * 3, 0);
    return image;
}

RawFrame PngFormat::ToRaw(const PngImage& image) {
    RawFrame raw;
    raw.bytes.resize(image.samples.size() * 2);
    std::memcpy(raw.bytes.data(), image.samples.data(), raw.bytes.size());
    return raw;
}

PngImage PngFormat::FromRaw(const RawFrame& raw) const {
    PngImage image;
    image.width = width_;
    image.height = height_;
    image.bits = bits_;
    image.channels = channels_;
    image.samples.resize(raw.bytes.size() / 2);
    std::memcpy(image.samples.data(), raw.bytes.data(), raw.bytes.size());
    return image;
}

void PngFormat::Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const {
    const double top = (1 << bits_) - 1;
    const auto* s = reinterpret_cast<const std::uint16_t*>(raw.bytes.data());
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            std::uint16_t px[3];
            std::memcpy(px, s + (static_cast<std::size_t>(y) * width_ + x) * channels_, sizeof px);
            const PixelYc16 yc = RgbToWorking({px[0] / top, px[1] / top, px[2] / top}, matrix_);
            dst[static_cast<std::size_t>(y) * stride + x] = {yc.y, yc.cb, yc.cr};
        }
    }
}

void PngFormat::Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const {
    const double top = (1 << bits_) - 1;
    auto* s = reinterpret_cast<std::uint16_t*>(raw.bytes.data());
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const PIXEL_YC& p = src[static_cast<std::size_t>(y) * stride + x];
            std::uint16_t* at = s + (static_cast<std::size_t>(y) * width_ + x) * channels_;
            if (bits_ > 8) {
                // Above 8 bits several RGB values share one working YCbCr, and rounding back
                // may land on a neighbour; a pixel the pass left alone keeps its own samples.
                std::uint16_t was[3];
                std::memcpy(was, at, sizeof was);
                const PixelYc16 yc = RgbToWorking({was[0] / top, was[1] / top, was[2] / top}, matrix_);
                if (yc.y == p.y && yc.cb == p.cb && yc.cr == p.cr) {
                    continue;
                }
            }
            const Rgb c = WorkingToRgb(p.y, p.cb, p.cr, matrix_);
            const double rgb[3] = {c.r, c.g, c.b};
            std::uint16_t px[3];
            for (int i = 0; i < 3; ++i) {
                px[i] = static_cast<std::uint16_t>(std::clamp(std::lround(rgb[i] * top), 0L, static_cast<long>(top)));
            }
            // Alpha, the fourth channel, stays as it was read.
            std::memcpy(at, px, sizeof px);
        }
    }
}

PngReader::PngReader(PngImage image, Matrix matrix)
    : image_(std::move(image)), format_(image_.width, image_.height, image_.bits, image_.channels, matrix) {}

bool PngReader::Read(RawFrame& raw) {
    if (done_) {
        return false;
    }
    raw = PngFormat::ToRaw(image_);
    raw.index = 0;
    image_.samples.clear();
    done_ = true;
    return true;
}

void PngWriter::Write(const RawFrame& raw) {
    if (written_) {
        throw Error("a PNG holds one picture; the input has more than one frame");
    }
    const std::string data = EncodePng(format_.FromRaw(raw));
    if (std::fwrite(data.data(), 1, data.size(), out_) != data.size()) {
        throw Error(WriteError("the output"));
    }
    written_ = true;
}

void PngWriter::Finish() {
    if (std::fflush(out_) != 0) {
        throw Error(WriteError("the output"));
    }
}

}  // namespace tav
