/*
 * Reads a PNG into memory under fixed limits, decodes it to stored rows, converts those to and
 * from the working YCbCr, and encodes them again. ReadPngStream gathers bytes and refuses
 * excessive claims early; DecodePngPicture scans the chunks first and only then lets DecodeInto
 * drive libpng. An error inside libpng returns by longjmp with its message in a ReadState or
 * WriteState, and the callers outside that jump turn it into an exception. Samples of 16 bits stay
 * big-endian in the raw frame all the way from reader to writer.
 */
#include "cli/io/png_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "cli/io/io.h"
#include "cli/io/png_chunks.h"

namespace tav {

namespace {

constexpr png_uint_32 kMaxSide = 32768;
// A bound on the area as well as on the sides: two sides at their limit would make 2^30 pixels,
// while this allows 2^27, such as 32768x4096.
constexpr unsigned long long kMaxPixels = 1ULL << 27;

std::string Size(unsigned long long w, unsigned long long h) { return std::to_string(w) + "x" + std::to_string(h); }

// Rounds up, so 1 byte shows as 1 MiB and 1048577 bytes as 2 MiB.
std::string MiB(unsigned long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

std::string GreyMessage(const std::string& name) {
    return name + ": a grey image has no colour to realign (tavrelin needs RGB or RGBA)";
}

std::string TooLargeMessage(const std::string& name, unsigned long long w, unsigned long long h) {
    return name + ": a picture of " + Size(w, h) + " pixels is too large";
}

std::string OverBudgetMessage(const std::string& name, unsigned long long w, unsigned long long h, int bits,
                              int channels) {
    return name + ": a picture of " + Size(w, h) + " pixels needs " + MiB(PngRunBytes(w, h, bits, channels)) +
           " as " + std::to_string(bits) + "-bit " + (channels == 4 ? "RGBA" : "RGB") + ", more than the " +
           MiB(kPngMemoryBudget) + " one PNG may take";
}

bool OverBudget(unsigned long long w, unsigned long long h, int bits, int channels) {
    return PngRunBytes(w, h, bits, channels) > kPngMemoryBudget;
}

// A cursor over a file held in memory, which it borrows. `pos` never passes the size of the data.
// libpng gets the same object as both its error pointer and its read pointer.
struct ReadState {
    const std::string* data;
    std::size_t pos = 0;
    char message[256] = {};
};

// libpng requires that an error handler does not return. The message is copied before the jump
// because it may sit in a stack frame the jump abandons; snprintf cuts it to 255 characters.
void OnError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

// Given no handler, libpng would print its warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t size) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding size to pos, so that a large request cannot
    // wrap.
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

// Tells a picture turned down on purpose from one libpng failed on: when DecodeInto returns false
// with None, the reason is in the state's message.
enum class Refusal { None, Grey, TooLarge, Truncated, OverBudget };

// Kept free of objects with destructors: libpng leaves this function by longjmp on error.
bool DecodeInto(ReadState& state, PngPicture& picture, std::vector<png_bytep>& rows, Header& head,
                unsigned present, Refusal& refusal) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (png == nullptr) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Any later libpng error lands here a second time, so one branch frees the structures for both
    // cases. `png` and `info` are not changed after setjmp, which keeps their values defined after
    // the jump; an info that is still null is accepted.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, ReadBytes);
    // Has to come before png_read_info. A side above the limit then fails inside that call and is
    // reported in libpng's words; Refusal::TooLarge is left for the area.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // Without this libpng would throw the unknown chunk away, and TakeMetadata would find no cICP.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kCicp, 1);
    png_read_info(png, info);
    png_get_IHDR(png, info, &head.width, &head.height, &head.bits, &head.colour, nullptr, nullptr, nullptr);
    // A palette image carries the colour bit too, so only grey and grey with alpha are turned
    // down.
    if ((head.colour & PNG_COLOR_MASK_COLOR) == 0) {
        refusal = Refusal::Grey;
    } else if (static_cast<unsigned long long>(head.width) * head.height > kMaxPixels) {
        refusal = Refusal::TooLarge;
    } else if (static_cast<unsigned long long>(head.height) * png_get_rowbytes(png, info) >
               1032ULL * state.data->size() + head.height + 1024) {
        // Deflate packs at most 1032 bytes into one, so a file this short cannot hold the
        // picture its header claims; refusing it here spares allocating the whole picture.
        refusal = Refusal::Truncated;
    }
    if (refusal != Refusal::None) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Palette entries become 8-bit RGB, and transparency, whether per palette entry or as one
    // transparent colour, becomes an alpha channel. What follows sees only 3 or 4 channels.
    if (head.colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    png_set_interlace_handling(png);
    // Must follow the transforms above: the depth, channel count and row size asked for below
    // describe the rows after them, not those in the file.
    png_read_update_info(png, info);
    picture.width = static_cast<int>(head.width);
    picture.height = static_cast<int>(head.height);
    picture.bits = png_get_bit_depth(png, info);
    picture.channels = png_get_channels(png, info);
    // Checked again here because tRNS may have added a channel that the header did not show, and
    // before the resize below takes the memory.
    if (OverBudget(head.width, head.height, picture.bits, picture.channels)) {
        refusal = Refusal::OverBudget;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    picture.raw.bytes.resize(row_bytes * head.height);
    rows.resize(head.height);
    for (png_uint_32 y = 0; y < head.height; ++y) {
        // The row pointers lead into the frame's own bytes, so these must not be resized until the
        // image has been read.
        rows[y] = picture.raw.bytes.data() + y * row_bytes;
    }
    png_read_image(png, rows.data());
    // Reads the chunks after the image data, such as late text, so TakeMetadata comes after it; it
    // also has to come before the destroy, which frees what it copies from.
    png_read_end(png, info);
    TakeMetadata(png, info, present, picture.meta);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The target of one encoding: exactly one of `out` and `file` is set by the caller. It serves as
// libpng's error pointer and its write pointer.
struct WriteState {
    std::string* out = nullptr;   ///< the PNG goes here, or
    std::FILE* file = nullptr;    ///< here
    int file_error = 0;           ///< errno of a failed write to the file
    char message[256] = {};
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (state->out != nullptr) {
        state->out->append(reinterpret_cast<const char*>(data), size);
    } else if (std::fwrite(data, 1, size, state->file) != size) {
        // EIO stands in when fwrite left errno at 0, because WritePng takes a nonzero file_error
        // as the sign that the file failed and not the encoder.
        state->file_error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

// Has to be passed even though it does nothing: for a null flush function libpng uses its default,
// which would treat the WriteState pointer as a FILE. PngWriter::Finish does the flushing.
void FlushNothing(png_structp) {}

void OnWriteError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

struct Shape {
    int width, height, bits, channels;
};

// Kept free of objects with destructors, as DecodeInto is.
bool EncodeInto(WriteState& state, const Shape& shape, const PngMetadata& meta, std::vector<png_text>& texts,
                std::vector<png_bytep>& rows) {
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
    // A description chunk libpng will not write again (one at odds with another) is dropped
    // with a warning rather than costing the picture.
    png_set_benign_errors(png, 1);
    // Interlaced and palette inputs are therefore written as plain rows of RGB or RGBA.
    png_set_IHDR(png, info, shape.width, shape.height, shape.bits,
                 shape.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Comes after the header is set, and before png_write_info, which writes out the chunks set so
    // far.
    PutMetadata(png, info, meta, texts);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    // The null info means no further text or time is written at the end; png_write_info has
    // already put out the metadata.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

/// Encodes rows laid out as in a raw frame into out or file; false with state's message.
bool EncodeRaw(WriteState& state, const Shape& shape, const PngMetadata& meta, const RawFrame& raw) {
    // Rows are packed without padding, as DecodeInto leaves them: 5 pixels of 16-bit RGBA take 5 *
    // 4 * 2 = 40 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(shape.width) * shape.channels * (shape.bits / 8);
    std::vector<png_bytep> rows(shape.height);
    for (int y = 0; y < shape.height; ++y) {
        // libpng takes non-const rows but does not change them while writing.
        rows[y] = const_cast<png_bytep>(raw.bytes.data()) + y * row_bytes;
    }
    // The records and the row pointers are owned here, outside the function that libpng leaves by
    // longjmp, so their destructors run on failure too.
    std::vector<png_text> texts = TextRecords(meta);
    return EncodeInto(state, shape, meta, texts, rows);
}

// The index counts samples, not bytes, and the high byte comes first as PNG stores it: 0x12 and
// 0x34 give 0x1234.
unsigned Sample(const std::uint8_t* p, int i, int bytes) {
    return bytes == 2 ? static_cast<unsigned>(p[2 * i] << 8 | p[2 * i + 1]) : p[i];
}

void Store(std::uint8_t* p, int i, int bytes, unsigned v) {
    if (bytes == 2) {
        p[2 * i] = static_cast<std::uint8_t>(v >> 8);
        p[2 * i + 1] = static_cast<std::uint8_t>(v & 0xff);
    } else {
        p[i] = static_cast<std::uint8_t>(v);
    }
}

/// Image data a picture can take: the filtered rows of every pass, as deflate would store
/// them at worst. Stored blocks cost 5 bytes in 65535 and fixed codes at most 9 bits a byte,
/// so an eighth more, and room for headers, holds any encoder's output.
unsigned long long ImageDataBound(unsigned long long w, unsigned long long h, unsigned long long bits_per_pixel,
                                  bool interlaced) {
    // A pass takes the pixels from (x0, y0) on, every dx-th across and every dy-th down.
    struct Pass {
        unsigned x0, y0, dx, dy;
    };
    constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    constexpr Pass kWhole[] = {{0, 0, 1, 1}};
    const Pass* passes = interlaced ? kAdam7 : kWhole;
    unsigned long long filtered = 0;
    for (int i = 0; i < (interlaced ? 7 : 1); ++i) {
        const Pass& p = passes[i];
        // The pixels of the pass in one row, rounded up: for w = 5 the second pass, with x0 = 4
        // and dx = 8, has (5 - 4 + 7) / 8 = 1. The comparison keeps the unsigned subtraction from
        // wrapping when the picture ends before the pass begins.
        const unsigned long long pw = w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
        const unsigned long long ph = h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
        if (pw > 0) {
            // A row costs one filter type byte and its bits rounded up to bytes, so 3 pixels of 24
            // bits take 10. A pass with no columns stores no rows at all, not even their filter
            // bytes.
            filtered += ph * (1 + (pw * bits_per_pixel + 7) / 8);
        }
    }
    return filtered + filtered / 8 + 65536;
}

}  // namespace

// DecodeInto and ImageDataAllowance both bound the pixel count before they ask for this, so the
// product stays far from wrapping there.
unsigned long long PngRunBytes(unsigned long long width, unsigned long long height, int bits, int channels) {
    // The samples as read, and the frame pass's two working frames.
    return width * height * (static_cast<unsigned long long>(channels) * (bits / 8) + 2 * sizeof(PIXEL_YC));
}

// The size is tested first because png_sig_cmp reads all 8 bytes.
bool LooksLikePng(const std::string& head) {
    return head.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(head.data()), 0, 8) == 0;
}

namespace {

/// Appends up to n bytes of the stream to data, a piece at a time, so that a claim the stream
/// does not keep costs no memory; returns how many came.
unsigned long long Take(std::FILE* in, const std::string& name, std::string& data, unsigned long long n) {
    unsigned long long got = 0;
    while (got < n) {
        // The buffer grows at most 1 MiB ahead of the bytes that have come, even when a chunk
        // claims 2 GiB.
        const std::size_t piece = static_cast<std::size_t>(std::min<unsigned long long>(n - got, 1 << 20));
        const std::size_t old = data.size();
        data.resize(old + piece);
        const std::size_t read = std::fread(data.data() + old, 1, piece, in);
        // Cuts the piece back to what was read, so that data never ends in filler zeros.
        data.resize(old + read);
        got += read;
        if (read < piece) {
            break;
        }
    }
    // A short read at the end of the input is no error here; the caller sees it in the count. Only
    // a failed read throws.
    if (std::ferror(in)) {
        throw Error("cannot read " + name + ": " + std::strerror(errno));
    }
    return got;
}

/// Refuses, from its header, a picture DecodePng would refuse, and gives the image data the
/// picture can take; 0 for a header whose fault libpng is left to name.
unsigned long long ImageDataAllowance(const unsigned char* ihdr, const std::string& name) {
    // `ihdr` points at the 13 data bytes of the chunk: width and height take 4 each, then depth is
    // at 8, colour type at 9 and interlace at 12.
    const unsigned long long w = Load32(ihdr), h = Load32(ihdr + 4);
    const int depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    // Zero cannot be mistaken for a real allowance, since ImageDataBound returns at least 65536.
    if (w == 0 || h == 0 || depth == 0 || depth > 16 || colour > 6 || interlace > 1) {
        return 0;
    }
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        throw Error(GreyMessage(name));
    }
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        throw Error(TooLargeMessage(name, w, h));
    }
    // The least the picture will need: a palette becomes RGB, and tRNS may add alpha.
    const int bits = depth == 16 ? 16 : 8;
    const int channels = (colour & PNG_COLOR_MASK_ALPHA) != 0 ? 4 : 3;
    if (OverBudget(w, h, bits, channels)) {
        throw Error(OverBudgetMessage(name, w, h, bits, channels));
    }
    // Counts samples as the file stores them, not as they are decoded: a pixel of a 4-bit palette
    // image is one index of 4 bits, though it becomes 24 bits of RGB later.
    const int samples = colour == PNG_COLOR_TYPE_RGB ? 3 : colour == PNG_COLOR_TYPE_RGBA ? 4 : 1;
    return ImageDataBound(w, h, static_cast<unsigned long long>(samples) * depth, interlace == 1);
}

}  // namespace

// The result may be cut short or be no PNG at all; the decoder then names the fault. Reading ends
// with the IEND chunk, so whatever follows it is left in the stream.
std::string ReadPngStream(std::FILE* in, const std::string& name) {
    std::string data;
    if (Take(in, name, data, 8) < 8 || !LooksLikePng(data)) {
        return data;
    }
    unsigned long long image_data_bound = 0;
    // Zero until the header has been read. The first chunk has to be IHDR, so no IDAT is measured
    // against this starting value.
    unsigned long long image_data_left = 0;
    unsigned long long beside_left = kPngChunkBudget;
    for (bool first = true;; first = false) {
        if (Take(in, name, data, 8) < 8) {
            return data;
        }
        const auto* head = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 8);
        const unsigned long long length = Load32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (!IsChunkType(head + 4) || length > 0x7fffffff || (first && (type != "IHDR" || length != 13))) {
            return data;  // not PNG from here on: DecodePng says what is wrong
        }
        if (type == "IDAT") {
            // The claim is judged before any of its bytes is read, and against what earlier IDAT
            // chunks left over, so the bound holds for all of them together.
            if (length > image_data_left) {
                const auto* ihdr = reinterpret_cast<const unsigned char*>(data.data() + 16);
                throw Error(name + ": the IDAT chunk claims " + std::to_string(length) +
                            " bytes, which would take the image data past the " + std::to_string(image_data_bound) +
                            " bytes a picture of " + Size(Load32(ihdr), Load32(ihdr + 4)) +
                            " pixels can take; stopped reading");
            }
            image_data_left -= length;
        } else if (!first) {
            // The 12 bytes of length, type and CRC count as well, so that a long run of empty
            // chunks uses up the budget too.
            if (length + 12 > beside_left) {
                throw Error(name + ": the " + type + " chunk claims " + std::to_string(length) +
                            " bytes, which would take the chunks beside the picture past " + MiB(kPngChunkBudget) +
                            "; stopped reading");
            }
            beside_left -= length + 12;
        }
        // Taking moves the data: `head` is not to be used past here.
        if (Take(in, name, data, length + 4) < length + 4 || type == "IEND") {
            return data;
        }
        if (first) {
            // The IHDR data starts at 16, after the 8-byte signature and the chunk's own length
            // and type. From here on it is known how much image data the picture can take.
            image_data_bound = image_data_left =
                ImageDataAllowance(reinterpret_cast<const unsigned char*>(data.data() + 16), name);
            if (image_data_bound == 0) {
                return data;
            }
        }
    }
}

PngPicture DecodePngPicture(const std::string& data, const std::string& name) {
    if (!LooksLikePng(data)) {
        throw Error(name + ": not a PNG image (no PNG signature)");
    }
    // Comes before libpng is started, because libpng would allocate for a claimed text length and
    // inflate profiles before the budget could be applied.
    const ChunkScan scan = ScanChunks(data);
    if (!scan.fault.empty()) {
        throw Error(name + ": broken PNG: " + scan.fault);
    }
    if (scan.animated) {
        throw Error(name + ": an animated PNG (acTL chunk) holds several pictures; tavrelin takes one picture, "
                           "or a Y4M stream (ffmpeg -i anim.png -pix_fmt yuv444p anim.y4m)");
    }
    if (scan.chunks_over_budget) {
        throw Error(name + ": the chunks beside the picture expand to more than " + MiB(kPngChunkBudget));
    }
    ReadState state;
    state.data = &data;
    PngPicture picture;
    std::vector<png_bytep> rows;
    Header head;
    Refusal refusal = Refusal::None;
    if (!DecodeInto(state, picture, rows, head, scan.present, refusal)) {
        switch (refusal) {
            case Refusal::Grey: throw Error(GreyMessage(name));
            case Refusal::TooLarge: throw Error(TooLargeMessage(name, head.width, head.height));
            case Refusal::Truncated:
                throw Error(name + ": broken PNG: " + std::to_string(data.size()) + " bytes cannot hold a picture of " +
                            Size(head.width, head.height) + " pixels (truncated)");
            case Refusal::OverBudget:
                // DecodeInto sets bits and channels before it refuses for this reason, so the
                // message names the expanded form, alpha included.
                throw Error(OverBudgetMessage(name, head.width, head.height, picture.bits, picture.channels));
            // Nothing was refused, so the failure came from libpng and its message is used below.
            case Refusal::None: break;
        }
        throw Error(name + ": broken PNG: " + state.message);
    }
    return picture;
}

// The matrix given to the format has no effect on the result: FromRaw only copies samples and
// converts no colour.
PngImage DecodePng(const std::string& data, const std::string& name) {
    PngPicture picture = DecodePngPicture(data, name);
    const PngFormat format(picture.width, picture.height, picture.bits, picture.channels, Matrix::Bt601,
                           std::move(picture.meta));
    return format.FromRaw(picture.raw);
}

std::string EncodePng(const PngImage& image) {
    std::string out;
    WriteState state;
    state.out = &out;
    // The temporary raw frame lives until the whole condition has been evaluated, which covers the
    // time the row pointers lead into it.
    if (!EncodeRaw(state, {image.width, image.height, image.bits, image.channels}, image.meta,
                   PngFormat::ToRaw(image))) {
        throw Error(std::string("cannot encode the PNG: ") + state.message);
    }
    return out;
}

// A black picture with three samples a pixel; depth and channel count keep the defaults of
// PngImage.
PngImage MakeRgb8(int width, int height) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.samples.assign(static_cast<std::size_t>(width) * height * 3, 0);
    return image;
}

RawFrame PngFormat::ToRaw(const PngImage& image) {
    const int bytes = image.bits / 8;
    RawFrame raw;
    // One 16-bit sample value becomes one or two bytes, so 6 samples at 16 bits fill 12 bytes.
    raw.bytes.resize(image.samples.size() * bytes);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        Store(raw.bytes.data() + i * bytes, 0, bytes, image.samples[i]);
    }
    return raw;
}

PngImage PngFormat::FromRaw(const RawFrame& raw) const {
    const int bytes = bits_ / 8;
    PngImage image;
    image.width = width_;
    image.height = height_;
    image.bits = bits_;
    image.channels = channels_;
    image.meta = meta_;
    // Undoes ToRaw. Samples keep the range of their depth: an 8-bit value stays within 0 to 255
    // and is not scaled up.
    image.samples.resize(raw.bytes.size() / bytes);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        image.samples[i] = static_cast<std::uint16_t>(Sample(raw.bytes.data() + i * bytes, 0, bytes));
    }
    return image;
}

void PngFormat::WritePng(const RawFrame& raw, std::FILE* out) const {
    WriteState state;
    state.file = out;
    if (!EncodeRaw(state, {width_, height_, bits_, channels_}, meta_, raw)) {
        // A failed write is told apart first, as libpng's message for it would only say "write
        // failed". errno is put back from the saved value because the clean-up since then may have
        // changed it.
        if (state.file_error != 0) {
            errno = state.file_error;
            throw Error(WriteError("the output"));
        }
        throw Error(std::string("cannot encode the PNG: ") + state.message);
    }
}

void PngFormat::Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const {
    // The largest sample value, 255 or 65535, so that dividing by it gives 0 to 1. Alpha is
    // skipped over and has no place in the working frame.
    const double top = (1 << bits_) - 1;
    const int bytes = bits_ / 8;
    const std::size_t pixel = static_cast<std::size_t>(channels_) * bytes;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = raw.bytes.data() + static_cast<std::size_t>(y) * width_ * pixel;
        for (int x = 0; x < width_; ++x, s += pixel) {
            const PixelYc16 yc = RgbToWorking(
                {Sample(s, 0, bytes) / top, Sample(s, 1, bytes) / top, Sample(s, 2, bytes) / top}, matrix_);
            dst[static_cast<std::size_t>(y) * stride + x] = {yc.y, yc.cb, yc.cr};
        }
    }
}

// `raw` must already hold the picture that was decoded, at its full size: alpha, and above 8 bits
// the untouched pixels, are kept simply by not being written.
void PngFormat::Encode(const PIXEL_YC* src, int stride, RawFrame& raw) const {
    const double top = (1 << bits_) - 1;
    const int bytes = bits_ / 8;
    const std::size_t pixel = static_cast<std::size_t>(channels_) * bytes;
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* s = raw.bytes.data() + static_cast<std::size_t>(y) * width_ * pixel;
        for (int x = 0; x < width_; ++x, s += pixel) {
            const PIXEL_YC& p = src[static_cast<std::size_t>(y) * stride + x];
            if (bits_ > 8) {
                // Above 8 bits several RGB values share one working YCbCr, and rounding back
                // may land on a neighbour; a pixel the pass left alone keeps its own samples.
                const PixelYc16 yc = RgbToWorking(
                    {Sample(s, 0, bytes) / top, Sample(s, 1, bytes) / top, Sample(s, 2, bytes) / top}, matrix_);
                if (yc.y == p.y && yc.cb == p.cb && yc.cr == p.cr) {
                    continue;
                }
            }
            const Rgb c = WorkingToRgb(p.y, p.cb, p.cr, matrix_);
            const double rgb[3] = {c.r, c.g, c.b};
            // Alpha, the fourth channel, stays as it was read.
            for (int i = 0; i < 3; ++i) {
                // Filtered chroma can lead outside the RGB range, so the value is rounded and then
                // clamped: at 8 bits 1.01 gives 258 and is stored as 255, while -0.01 gives -3 and
                // is stored as 0.
                Store(s, i, bytes,
                      static_cast<unsigned>(std::clamp(std::lround(rgb[i] * top), 0L, static_cast<long>(top))));
            }
        }
    }
}

// Takes over the decoded bytes without copying them. The other constructor builds its raw frame
// from the samples of a PngImage and leaves that image as it was.
PngReader::PngReader(PngPicture picture, Matrix matrix)
    : format_(picture.width, picture.height, picture.bits, picture.channels, matrix, std::move(picture.meta)),
      raw_(std::move(picture.raw)) {}

PngReader::PngReader(const PngImage& image, Matrix matrix)
    : format_(image.width, image.height, image.bits, image.channels, matrix, image.meta),
      raw_(PngFormat::ToRaw(image)) {}

bool PngReader::Read(RawFrame& raw) {
    if (done_) {
        return false;
    }
    // The bytes are moved out, so the frame can be handed over once only; done_ keeps a second
    // call from returning the emptied one.
    raw = std::move(raw_);
    raw.index = 0;
    done_ = true;
    return true;
}

void PngWriter::Write(const RawFrame& raw) {
    // Tested before anything is written, so a second frame leaves the finished picture in the
    // output untouched.
    if (written_) {
        throw Error("a PNG holds one picture; the input has more than one frame");
    }
    format_.WritePng(raw, out_);
    written_ = true;
}

void PngWriter::Finish() {
    // The first real flush, as libpng's flush callback does nothing. Buffered bytes may reach the
    // file only now, so a full disk can first show here.
    if (std::fflush(out_) != 0) {
        throw Error(WriteError("the output"));
    }
}

}  // namespace tav
