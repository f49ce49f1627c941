/*
 * Reads a single PNG into a raw frame plus its description chunks, converts the samples to and
 * from working YCbCr, and writes the picture back. ReadPngStream collects the bytes while checking
 * the sizes they claim, and DecodePngPicture walks the chunks before libpng decodes them.
 * PngReader then hands out one frame, and PngFormat::Encode writes the colour back over that same
 * raw frame, which must still hold the samples as read. libpng reports errors by longjmp into
 * DecodeInto and EncodeInto, which return false; their callers turn that into an Error.
 */
#include "cli/png_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "cli/io.h"

namespace tav {

namespace {

constexpr png_uint_32 kMaxSide = 32768;
// 2^27 is 134,217,728 pixels, so 16384 x 8192 just fits, while a square picture at the side limit
// does not.
constexpr unsigned long long kMaxPixels = 1ULL << 27;

// PNG stores numbers with the highest byte first: 00 00 01 00 is 256. The casts come before the
// shifts because a byte of 0x80 or more, shifted by 24 as an int, would run into the sign bit.
std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Plain ASCII ranges, since isalpha would depend on the locale.
bool IsChunkType(const unsigned char* t) {
    return std::all_of(t, t + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Bytes that are not printable ASCII become question marks, so a broken type cannot put control
// characters into an error message.
std::string Shown(const unsigned char* t) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += t[i] >= 0x20 && t[i] < 0x7f ? static_cast<char>(t[i]) : '?';
    }
    return s;
}

std::string Size(unsigned long long w, unsigned long long h) { return std::to_string(w) + "x" + std::to_string(h); }

// Rounds up, so 1 byte shows as 1 MiB and 1,048,577 bytes as 2 MiB; a need just over a limit is
// never shown as equal to a limit of whole MiB.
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

/// Bytes of inflated output of a zlib stream, counted up to a little past `limit`.
unsigned long long InflatedSize(const unsigned char* data, std::size_t size, unsigned long long limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return 0;
    }
    unsigned char out[1 << 16];
    unsigned long long total = 0;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 0x7fffffff));
    int status = Z_OK;
    // The output is only counted, and each round reuses the same 64 KiB buffer, so the memory used
    // does not grow with the expansion. The loop ends at the end of the stream, on an error, when
    // the input runs out, or once total passes the limit, which it can do by at most one buffer.
    while (status == Z_OK && total <= limit) {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        total += sizeof out - z.avail_out;
    }
    inflateEnd(&z);
    return total;
}

/// The offset just past the n-th NUL of a chunk's data, or size when there are fewer.
std::size_t PastNul(const unsigned char* data, std::size_t size, int n) {
    // For the six bytes a b NUL c d NUL, n = 1 gives 3 and n = 2 gives 6. Once at equals size,
    // memchr searches nothing and returns null, so the result never exceeds size.
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        const void* nul = std::memchr(data + at, 0, size - at);
        if (nul == nullptr) {
            return size;
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - data) + 1;
    }
    return at;
}

/// Bytes a chunk beside the picture holds once read: its text or profile inflated.
unsigned long long ExpandedSize(const std::string& type, const unsigned char* data, std::size_t size,
                                unsigned long long limit) {
    // Starting at size means nothing is compressed, and the chunk then counts as its stored
    // length.
    std::size_t start = size;
    if (type == "zTXt" || type == "iCCP") {
        // Both types hold a name, a NUL and one compression method byte before the zlib stream.
        // With the name "Title" the NUL ends at offset 6 and the stream starts at 7.
        start = std::min(size, PastNul(data, size, 1) + 1);
    } else if (type == "iTXt") {
        const std::size_t flag = PastNul(data, size, 1);
        if (flag < size && data[flag] == 1) {
            start = std::min(size, PastNul(data, size, 3));
        }
    }
    if (start >= size) {
        return size;
    }
    return start + InflatedSize(data + start, size - start, limit);
}

// One bit per chunk type, set by ScanChunks and tested by TakeMetadata to tell what the file holds
// from what libpng inferred.
enum : unsigned {
    kHasGama = 1,
    kHasChrm = 2,
    kHasSrgb = 4,
    kHasIccp = 8,
    kHasPhys = 16,
    kHasTime = 32,
};

struct Carried {
    const char* type;
    unsigned bit;
};
// cICP needs no bit here: TakeMetadata gets it from libpng's unknown chunks, which are kept only
// when the file has them.
constexpr Carried kCarried[] = {{"gAMA", kHasGama}, {"cHRM", kHasChrm}, {"sRGB", kHasSrgb},
                                {"iCCP", kHasIccp}, {"pHYs", kHasPhys}, {"tIME", kHasTime}};

/// What a walk over the chunks finds before libpng reads them.
struct ChunkScan {
    std::string fault;  ///< why the file is broken, or empty
    bool animated = false;
    bool chunks_over_budget = false;
    unsigned present = 0;  ///< which of the carried description chunks the file has
};

/// libpng allocates (and clears) a text chunk's claimed length before it reads a byte of it,
/// and inflates text and profiles in full, so the chunks are checked against the file and the
/// budget first. It also takes an APNG for its first frame without a word.
ChunkScan ScanChunks(const std::string& data) {
    ChunkScan scan;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long beside = 0;
    bool seen_idat = false;
    // The first chunk follows the 8-byte signature. The data must be at least that long, or the
    // subtraction in the loop condition would wrap round; DecodePngPicture makes sure of it with
    // LooksLikePng.
    std::size_t at = 8;
    // Running out of bytes without an IEND is no fault here. libpng then asks for more than there
    // is, and ReadBytes reports the truncation.
    while (data.size() - at >= 8) {
        const unsigned long long length = Load32(bytes + at);
        const unsigned char* t = bytes + at + 4;
        const std::string type(reinterpret_cast<const char*>(t), 4);
        const std::size_t left = data.size() - at - 8;
        if (at == 8 && type != "IHDR") {
            scan.fault = "the first chunk is " + Shown(t) + ", not IHDR";
            return scan;
        }
        if (!IsChunkType(t)) {
            scan.fault = "a chunk at byte " + std::to_string(at) + " has the type " + Shown(t) + ", not four letters";
            return scan;
        }
        if (length > 0x7fffffff) {
            scan.fault =
                "the " + type + " chunk claims " + std::to_string(length) + " bytes, more than a chunk may hold";
            return scan;
        }
        // The 4 added bytes are the checksum after the data. With 10 bytes left, a claim of 8
        // needs 12 and is refused, and the message says that 6 follow.
        if (length + 4 > left) {
            scan.fault = "the " + type + " chunk claims " + std::to_string(length) + " bytes, but " +
                         std::to_string(left < 4 ? 0 : left - 4) + " follow (truncated)";
            return scan;
        }
        if (type == "IEND") {
            break;
        }
        if (type == "IDAT") {
            seen_idat = true;
        } else if (type != "IHDR" && !scan.chunks_over_budget) {
            // An acTL after the image data is no animation: players ignore it there.
            scan.animated = scan.animated || (type == "acTL" && !seen_idat);
            // Only the unspent part of the budget is passed as the limit, so one chunk cannot be
            // inflated far past it. Once the budget is exceeded, later chunks are not measured at
            // all.
            beside += ExpandedSize(type, t + 4, length, kPngChunkBudget - std::min(beside, kPngChunkBudget));
            scan.chunks_over_budget = beside > kPngChunkBudget;
        }
        for (const auto& [name, bit] : kCarried) {
            scan.present |= type == name ? bit : 0u;
        }
        // Length, type and checksum take 12 bytes. The truncation test above guarantees that this
        // step does not pass the end of the data.
        at += 12 + static_cast<std::size_t>(length);
    }
    return scan;
}

// Serves libpng both as the source of bytes and as the place for its error message. It belongs to
// DecodePngPicture, so the message is still there after the jump out of libpng.
struct ReadState {
    const std::string* data;
    std::size_t pos = 0;
    char message[256] = {};
};

// libpng requires that an error handler does not return; this one jumps to the setjmp in
// DecodeInto. The message is copied first, cut to 255 characters, because its storage may not
// outlive the jump.
void OnError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

// Drops libpng's warnings, both when reading and when writing.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t size) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to pos, which could overflow; pos never passes
    // the end of the data. png_error does not return, so the copy below is not reached.
    if (state->data->size() - state->pos < size) {
        png_error(png, "the file ends early (truncated)");
    }
    std::memcpy(out, state->data->data() + state->pos, size);
    state->pos += size;
}

// The header as stored in the file, kept apart from libpng's structures so that DecodePngPicture
// can still name the size after they are destroyed.
struct Header {
    png_uint_32 width = 0, height = 0;
    int bits = 0, colour = 0;
};

// Why DecodeInto itself turned a picture down. None together with a false return means that libpng
// failed and left a message.
enum class Refusal { None, Grey, TooLarge, Truncated, OverBudget };

/// A keyword libpng writes back as it is: 1 to 79 Latin-1 letters, single spaces between.
bool WritableKeyword(const char* key) {
    const std::size_t n = std::strlen(key);
    if (n == 0 || n > 79 || key[0] == ' ' || key[n - 1] == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Control characters and the codes 127 to 160 are refused. Looking at key[i + 1] stays
        // inside the string because the terminating NUL follows the last letter.
        if (!((c >= 32 && c <= 126) || c >= 161) || (c == ' ' && key[i + 1] == ' ')) {
            return false;
        }
    }
    return true;
}

// A second of 60 is allowed for leap seconds.
bool ValidTime(const png_time& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 60;
}

// The inverse of CompressionOf; a chunk read as one kind is written as the same kind. A new kind
// has to be added to both.
PngText::Kind KindOf(int compression) {
    switch (compression) {
        case PNG_TEXT_COMPRESSION_zTXt: return PngText::Kind::Compressed;
        case PNG_ITXT_COMPRESSION_NONE: return PngText::Kind::International;
        case PNG_ITXT_COMPRESSION_zTXt: return PngText::Kind::InternationalCompressed;
        default: return PngText::Kind::Plain;
    }
}

int CompressionOf(PngText::Kind kind) {
    switch (kind) {
        case PngText::Kind::Compressed: return PNG_TEXT_COMPRESSION_zTXt;
        case PngText::Kind::International: return PNG_ITXT_COMPRESSION_NONE;
        case PngText::Kind::InternationalCompressed: return PNG_ITXT_COMPRESSION_zTXt;
        case PngText::Kind::Plain: break;
    }
    return PNG_TEXT_COMPRESSION_NONE;
}

// libpng 1.6.39 does not know cICP; it is asked to keep the chunk as it comes.
constexpr png_byte kCicp[5] = {'c', 'I', 'C', 'P', 0};

/// The chunks the file really has. libpng also reports colour it infers (the gamma an sRGB
/// chunk implies, say), which the output must not gain.
void TakeMetadata(png_structp png, png_infop info, unsigned present, PngMetadata& meta) {
    // The fixed-point getters return the integers stored in the file, so they can be written back
    // unchanged without a trip through floating point.
    png_fixed_point gamma = 0;
    if ((present & kHasGama) != 0 && png_get_gAMA_fixed(png, info, &gamma) != 0) {
        meta.gamma = static_cast<std::uint32_t>(gamma);
    }
    png_fixed_point c[8] = {};
    if ((present & kHasChrm) != 0 &&
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
        meta.chromaticities = std::array<std::int32_t, 8>{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
    }
    int intent = 0;
    if ((present & kHasSrgb) != 0 && png_get_sRGB(png, info, &intent) != 0) {
        meta.srgb_intent = intent;
    }
    png_charp icc_name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if ((present & kHasIccp) != 0 && png_get_iCCP(png, info, &icc_name, &compression, &profile, &profile_size) != 0) {
        // The name is only a label, and libpng would rewrite one it cannot write; the profile
        // is what says what colour the samples are.
        meta.icc = PngMetadata::Icc{WritableKeyword(icc_name) ? icc_name : "ICC profile",
                                    std::string(reinterpret_cast<const char*>(profile), profile_size)};
    }
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if ((present & kHasPhys) != 0 && png_get_pHYs(png, info, &rx, &ry, &unit) != 0) {
        meta.phys = PngMetadata::Phys{rx, ry, unit};
    }
    png_timep time = nullptr;
    if ((present & kHasTime) != 0 && png_get_tIME(png, info, &time) != 0 && ValidTime(*time)) {
        meta.time = PngMetadata::Time{time->year, time->month, time->day, time->hour, time->minute, time->second};
    }
    png_textp texts = nullptr;
    // The strings behind texts belong to info, which DecodeInto destroys right after this
    // function, so they are copied into meta.
    const int text_count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < text_count; ++i) {
        const png_text& t = texts[i];
        // Leaves out a text whose keyword could not be written back as it stands.
        if (!WritableKeyword(t.key)) {
            continue;
        }
        PngText text;
        text.kind = KindOf(t.compression);
        text.key = t.key;
        text.text = t.text != nullptr ? t.text : "";
        if (text.kind == PngText::Kind::International || text.kind == PngText::Kind::InternationalCompressed) {
            text.language = t.lang != nullptr ? t.lang : "";
            text.translated_key = t.lang_key != nullptr ? t.lang_key : "";
        }
        meta.texts.push_back(std::move(text));
    }
    png_unknown_chunkp unknown = nullptr;
    const int unknown_count = png_get_unknown_chunks(png, info, &unknown);
    // The first cICP chunk that passes the test below is taken, and the loop ends with it.
    for (int i = 0; i < unknown_count && !meta.cicp; ++i) {
        const png_unknown_chunk& u = unknown[i];
        // Matrix 0 is the only one RGB samples can carry, and the range flag is a flag.
        if (std::memcmp(u.name, kCicp, 4) == 0 && u.size == 4 && u.data[2] == 0 && u.data[3] <= 1) {
            meta.cicp = std::array<std::uint8_t, 4>{u.data[0], u.data[1], u.data[2], u.data[3]};
        }
    }
}

// Kept free of objects with destructors: libpng leaves this function by longjmp on error.
bool DecodeInto(ReadState& state, PngPicture& picture, std::vector<png_bytep>& rows, Header& head,
                unsigned present, Refusal& refusal) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (png == nullptr) {
        // There is no png structure yet through which OnError could be called, so the message is
        // set by hand.
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Every later libpng error in this function comes back to this point. png and info are set
    // before setjmp and not changed afterwards, so their values are still defined after a jump and
    // both can be destroyed.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, ReadBytes);
    // A side above the limit makes png_read_info fail with an error, before any picture memory is
    // set aside.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // Has to come before png_read_info, which would otherwise pass over the chunk.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kCicp, 1);
    png_read_info(png, info);
    png_get_IHDR(png, info, &head.width, &head.height, &head.bits, &head.colour, nullptr, nullptr, nullptr);
    // Palette pictures carry the colour bit too and are accepted. As an example of the last test,
    // a file of 100 bytes claiming 1000 x 1000 pixels of 8-bit RGB needs 3,000,000 bytes, but 1032
    // * 100 + 1000 + 1024 allows only 105,224, so it is refused.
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
    // With the tRNS step below, this leaves 3 or 4 channels of 8 or 16 bits, the only layouts the
    // sample code in PngFormat handles.
    if (head.colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    png_set_interlace_handling(png);
    // From here on libpng's getters describe the rows as it will deliver them, so depth, channels
    // and row size are read after this call. A 4-bit palette picture with tRNS now reports 8 bits
    // and 4 channels.
    png_read_update_info(png, info);
    picture.width = static_cast<int>(head.width);
    picture.height = static_cast<int>(head.height);
    picture.bits = png_get_bit_depth(png, info);
    picture.channels = png_get_channels(png, info);
    // Uses the final layout, including alpha that came from tRNS, which the estimate in
    // ReadPngStream does not count.
    if (OverBudget(head.width, head.height, picture.bits, picture.channels)) {
        refusal = Refusal::OverBudget;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    picture.raw.bytes.resize(row_bytes * head.height);
    // The rows point into one block without gaps, the layout that Decode, Encode and EncodeRaw
    // count on. The vector belongs to the caller, because a longjmp out of this function would not
    // run its destructor.
    rows.resize(head.height);
    for (png_uint_32 y = 0; y < head.height; ++y) {
        rows[y] = picture.raw.bytes.data() + y * row_bytes;
    }
    png_read_image(png, rows.data());
    // Passing info collects the chunks that follow the image data, so TakeMetadata has to come
    // after this call to see them.
    png_read_end(png, info);
    TakeMetadata(png, info, present, picture.meta);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// When out is set it is used and file is ignored; exactly one of the two is filled in by EncodePng
// or WritePng.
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
        // errno is saved at once, because the cleanup after the error may change it before
        // WritePng builds its message. EIO stands in when no reason was given.
        state->file_error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

// Given to libpng because its default flush would treat the WriteState pointer as a FILE. The real
// flush is left to PngWriter::Finish.
void FlushNothing(png_structp) {}

void OnWriteError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

struct Shape {
    int width, height, bits, channels;
};

/// libpng's text records for the chunks, pointing into meta.
std::vector<png_text> TextRecords(const PngMetadata& meta) {
    std::vector<png_text> records;
    for (const PngText& t : meta.texts) {
        png_text r{};
        r.compression = CompressionOf(t.kind);
        // The record type wants pointers to non-const, but libpng only reads through them here.
        // meta must outlive the records.
        r.key = const_cast<char*>(t.key.c_str());
        r.text = const_cast<char*>(t.text.c_str());
        r.text_length = t.text.size();
        r.lang = const_cast<char*>(t.language.c_str());
        r.lang_key = const_cast<char*>(t.translated_key.c_str());
        records.push_back(r);
    }
    return records;
}

void PutMetadata(png_structp png, png_infop info, const PngMetadata& meta, std::vector<png_text>& texts) {
    if (meta.gamma) {
        png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(*meta.gamma));
    }
    if (meta.chromaticities) {
        const auto& c = *meta.chromaticities;
        png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (meta.srgb_intent) {
        png_set_sRGB(png, info, *meta.srgb_intent);
    }
    if (meta.icc) {
        png_set_iCCP(png, info, meta.icc->name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(meta.icc->profile.data()),
                     static_cast<png_uint_32>(meta.icc->profile.size()));
    }
    if (meta.phys) {
        png_set_pHYs(png, info, meta.phys->x, meta.phys->y, meta.phys->unit);
    }
    if (meta.time) {
        png_time t{};
        t.year = static_cast<png_uint_16>(meta.time->year);
        t.month = static_cast<png_byte>(meta.time->month);
        t.day = static_cast<png_byte>(meta.time->day);
        t.hour = static_cast<png_byte>(meta.time->hour);
        t.minute = static_cast<png_byte>(meta.time->minute);
        t.second = static_cast<png_byte>(meta.time->second);
        png_set_tIME(png, info, &t);
    }
    if (!texts.empty()) {
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    }
    if (meta.cicp) {
        // The capital last letter of cICP marks it as not safe to copy, and libpng writes such an
        // unknown chunk only when told to keep it.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kCicp, 1);
        png_unknown_chunk chunk{};
        std::memcpy(chunk.name, kCicp, sizeof kCicp);
        // A local array is enough, since png_set_unknown_chunks copies the data.
        png_byte data[4];
        std::copy(meta.cicp->begin(), meta.cicp->end(), data);
        chunk.data = data;
        chunk.size = sizeof data;
        // Before PLTE and IDAT, where the chunk belongs.
        chunk.location = PNG_HAVE_IHDR;
        png_set_unknown_chunks(png, info, &chunk, 1);
    }
}

// Kept free of objects with destructors, as DecodeInto is.
bool EncodeInto(WriteState& state, const Shape& shape, const PngMetadata& meta, std::vector<png_text>& texts,
                std::vector<png_bytep>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnWriteError, OnWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // As in DecodeInto, libpng's errors return here, with the message already in state.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, WriteBytes, FlushNothing);
    // A description chunk libpng will not write again (one at odds with another) is dropped
    // with a warning rather than costing the picture.
    png_set_benign_errors(png, 1);
    png_set_IHDR(png, info, shape.width, shape.height, shape.bits,
                 shape.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Has to come before png_write_info, which writes the chunks set in info ahead of the image
    // data.
    PutMetadata(png, info, meta, texts);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    // With no info given, only the closing chunk is written. Texts that followed the image in the
    // input have already gone out before it.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

/// Encodes rows laid out as in a raw frame into out or file; false with state's message.
bool EncodeRaw(WriteState& state, const Shape& shape, const PngMetadata& meta, const RawFrame& raw) {
    // Rows follow each other without padding: 10 pixels of 16-bit RGBA take 10 * 4 * 2 = 80 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(shape.width) * shape.channels * (shape.bits / 8);
    std::vector<png_bytep> rows(shape.height);
    for (int y = 0; y < shape.height; ++y) {
        rows[y] = const_cast<png_bytep>(raw.bytes.data()) + y * row_bytes;
    }
    std::vector<png_text> texts = TextRecords(meta);
    return EncodeInto(state, shape, meta, texts, rows);
}

// Two-byte samples have the high byte first, as in the file, so 12 34 in hex reads as 0x1234. The
// index i counts samples, not bytes.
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
    // The first column and row of a pass, and the steps between its columns and rows.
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
        // Counts the columns of the pass, rounding up. For 8 x 8 pixels of 24 bits the seven
        // passes take 4, 4, 7, 14, 26, 52 and 100 bytes, 207 in all against 200 without
        // interlacing; the bound is then 207 + 25 + 65536 = 65768.
        const unsigned long long pw = w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
        const unsigned long long ph = h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
        // A pass without columns has no rows at all, not even their filter bytes, as with the
        // second pass of a picture 4 pixels wide.
        if (pw > 0) {
            filtered += ph * (1 + (pw * bits_per_pixel + 7) / 8);
        }
    }
    return filtered + filtered / 8 + 65536;
}

}  // namespace

unsigned long long PngRunBytes(unsigned long long width, unsigned long long height, int bits, int channels) {
    // The samples as read, and the frame pass's two working frames.
    return width * height * (static_cast<unsigned long long>(channels) * (bits / 8) + 2 * sizeof(PIXEL_YC));
}

bool LooksLikePng(const std::string& head) {
    // The length is tested first because png_sig_cmp reads 8 bytes.
    return head.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(head.data()), 0, 8) == 0;
}

// Reads one PNG up to its IEND chunk and takes nothing beyond it from the stream. Data that is cut
// short or stops looking like PNG is returned as far as it came, for the decoder to explain. Only
// read failures, pictures that cannot be accepted and chunks claiming too much throw here.
std::string ReadPngStream(std::FILE* in, const std::string& name) {
    std::string data;
    // Appends up to n bytes, a piece at a time, so that a claim the stream does not keep costs
    // no memory; returns how many came.
    const auto take = [&](unsigned long long n) {
        unsigned long long got = 0;
        while (got < n) {
            const std::size_t piece = static_cast<std::size_t>(std::min<unsigned long long>(n - got, 1 << 20));
            const std::size_t old = data.size();
            data.resize(old + piece);
            const std::size_t read = std::fread(data.data() + old, 1, piece, in);
            // Trims the string to what was really read, so its size always equals the number of
            // bytes taken so far.
            data.resize(old + read);
            got += read;
            if (read < piece) {
                break;
            }
        }
        // A short read at the end of the input is not an error; the caller sees it from the count
        // returned.
        if (std::ferror(in)) {
            throw Error("cannot read " + name + ": " + std::strerror(errno));
        }
        return got;
    };
    if (take(8) < 8 || !LooksLikePng(data)) {
        return data;
    }
    unsigned long long image_data_left = 0;
    unsigned long long image_data_bound = 0;
    unsigned long long beside_left = kPngChunkBudget;
    std::string size_shown;
    for (bool first = true;; first = false) {
        if (take(8) < 8) {
            return data;
        }
        // Points into data, which the next take may move, so type is copied out and the other uses
        // of head come before that call.
        const auto* head = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 8);
        const unsigned long long length = Load32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (!IsChunkType(head + 4) || length > 0x7fffffff || (first && (type != "IHDR" || length != 13))) {
            return data;  // not PNG from here on: DecodePng says what is wrong
        }
        if (type == "IDAT") {
            // The limit is for all IDAT chunks together, so splitting the data into many small
            // ones gains no room. It is set from IHDR, which the test above forces to be the first
            // chunk.
            if (length > image_data_left) {
                throw Error(name + ": the IDAT chunk claims " + std::to_string(length) +
                            " bytes, which would take the image data past the " + std::to_string(image_data_bound) +
                            " bytes a picture of " + size_shown + " pixels can take; stopped reading");
            }
            image_data_left -= length;
        } else if (!first) {
            // Counts the length, type and checksum fields too, so that a long run of empty chunks
            // also uses up the budget.
            if (length + 12 > beside_left) {
                throw Error(name + ": the " + Shown(head + 4) + " chunk claims " + std::to_string(length) +
                            " bytes, which would take the chunks beside the picture past " + MiB(kPngChunkBudget) +
                            "; stopped reading");
            }
            beside_left -= length + 12;
        }
        if (take(length + 4) < length + 4) {
            return data;
        }
        if (type == "IEND") {
            return data;
        }
        if (first) {
            // Signature, length and type take 16 bytes, so IHDR's data starts there: width,
            // height, depth, colour type, compression, filter and, at offset 12, the interlace
            // flag.
            const auto* ihdr = reinterpret_cast<const unsigned char*>(data.data() + 16);
            const unsigned long long w = Load32(ihdr), h = Load32(ihdr + 4);
            const int depth = ihdr[8], colour = ihdr[9];
            // Stored samples per pixel, where a palette index counts as one. A 4-bit palette row
            // of 100 pixels therefore takes 50 bytes and its filter byte, not the 300 bytes of the
            // RGB made from it.
            const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            if (w == 0 || h == 0 || depth == 0 || depth > 16 || colour > 6 || ihdr[12] > 1) {
                return data;  // libpng names what is wrong with the header
            }
            if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
                throw Error(GreyMessage(name));
            }
            // The sides are tested before the product, which then stays at or below 2^30.
            if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
                throw Error(TooLargeMessage(name, w, h));
            }
            // The least the picture will need: a palette becomes RGB, tRNS may add alpha.
            const int bits = depth == 16 ? 16 : 8;
            const int channels = (colour & PNG_COLOR_MASK_ALPHA) != 0 ? 4 : 3;
            if (OverBudget(w, h, bits, channels)) {
                throw Error(OverBudgetMessage(name, w, h, bits, channels));
            }
            image_data_bound = ImageDataBound(w, h, static_cast<unsigned long long>(samples) * depth, ihdr[12] == 1);
            image_data_left = image_data_bound;
            size_shown = Size(w, h);
        }
    }
}

PngPicture DecodePngPicture(const std::string& data, const std::string& name) {
    if (!LooksLikePng(data)) {
        throw Error(name + ": not a PNG image (no PNG signature)");
    }
    // Runs before DecodeInto so that a fault in the chunk layout is reported before libpng sets
    // aside memory for what a chunk claims.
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
    // The state, the picture and the rows live here and not in DecodeInto, so their destructors
    // run normally even when libpng leaves that function by longjmp.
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
                throw Error(OverBudgetMessage(name, head.width, head.height, picture.bits, picture.channels));
            case Refusal::None: break;
        }
        // Reached when libpng itself gave up; state.message holds its reason.
        throw Error(name + ": broken PNG: " + state.message);
    }
    return picture;
}

PngImage DecodePng(const std::string& data, const std::string& name) {
    PngPicture picture = DecodePngPicture(data, name);
    // The matrix has no effect here, because FromRaw only copies samples and never converts
    // colour.
    const PngFormat format(picture.width, picture.height, picture.bits, picture.channels, Matrix::Bt601,
                           std::move(picture.meta));
    return format.FromRaw(picture.raw);
}

std::string EncodePng(const PngImage& image) {
    std::string out;
    WriteState state;
    state.out = &out;
    // The frame made by ToRaw is a temporary that lives until the whole condition has been
    // evaluated, so the row pointers into it stay valid during encoding.
    if (!EncodeRaw(state, {image.width, image.height, image.bits, image.channels}, image.meta,
                   PngFormat::ToRaw(image))) {
        throw Error(std::string("cannot encode the PNG: ") + state.message);
    }
    return out;
}

// Makes a black picture with three samples per pixel. Depth and channel count are not set here and
// keep PngImage's defaults, which have to agree with that.
PngImage MakeRgb8(int width, int height) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.samples.assign(static_cast<std::size_t>(width) * height * 3, 0);
    return image;
}

// Splits samples of more than 8 bits into two bytes, high byte first, which is how libpng delivers
// and expects them. The frame's index is not set here; PngReader::Read does that.
RawFrame PngFormat::ToRaw(const PngImage& image) {
    const int bytes = image.bits / 8;
    RawFrame raw;
    raw.bytes.resize(image.samples.size() * bytes);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        Store(raw.bytes.data() + i * bytes, 0, bytes, image.samples[i]);
    }
    return raw;
}

// The reverse of ToRaw, with size, depth and metadata taken from the format, so raw has to have
// been laid out for this same format.
PngImage PngFormat::FromRaw(const RawFrame& raw) const {
    const int bytes = bits_ / 8;
    PngImage image;
    image.width = width_;
    image.height = height_;
    image.bits = bits_;
    image.channels = channels_;
    image.meta = meta_;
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
        if (state.file_error != 0) {
            // Puts back the errno of the failed write, since libpng's cleanup has run in between,
            // and then builds the message.
            errno = state.file_error;
            throw Error(WriteError("the output"));
        }
        throw Error(std::string("cannot encode the PNG: ") + state.message);
    }
}

void PngFormat::Decode(const RawFrame& raw, PIXEL_YC* dst, int stride) const {
    // The largest sample value, 255 or 65535; dividing by it maps samples to 0..1.
    const double top = (1 << bits_) - 1;
    const int bytes = bits_ / 8;
    const std::size_t pixel = static_cast<std::size_t>(channels_) * bytes;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = raw.bytes.data() + static_cast<std::size_t>(y) * width_ * pixel;
        for (int x = 0; x < width_; ++x, s += pixel) {
            const PixelYc16 yc = RgbToWorking(
                {Sample(s, 0, bytes) / top, Sample(s, 1, bytes) / top, Sample(s, 2, bytes) / top}, matrix_);
            // stride counts pixels and may exceed the width, while the raw rows are always packed
            // tightly.
            dst[static_cast<std::size_t>(y) * stride + x] = {yc.y, yc.cb, yc.cr};
        }
    }
}

// Writes over the frame that was read instead of building a new one. raw must still hold the input
// samples, since alpha and, above 8 bits, the unchanged pixels are kept simply by not being
// written.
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
                // Moved chroma can give colours outside 0..1, so the rounded value is clamped: at
                // 8 bits 1.02 gives 260 and is stored as 255, and -0.01 gives -3 and is stored as
                // 0.
                Store(s, i, bytes,
                      static_cast<unsigned>(std::clamp(std::lround(rgb[i] * top), 0L, static_cast<long>(top))));
            }
        }
    }
}

PngReader::PngReader(PngPicture picture, Matrix matrix)
    : format_(picture.width, picture.height, picture.bits, picture.channels, matrix, std::move(picture.meta)),
      raw_(std::move(picture.raw)) {}

PngReader::PngReader(const PngImage& image, Matrix matrix)
    : format_(image.width, image.height, image.bits, image.channels, matrix, image.meta),
      raw_(PngFormat::ToRaw(image)) {}

// Moves the only frame out on the first call, so the caller gets its storage without a copy; every
// later call returns false. Index 0 makes it the first frame, the one the pipeline's preview hook
// receives.
bool PngReader::Read(RawFrame& raw) {
    if (done_) {
        return false;
    }
    raw = std::move(raw_);
    raw.index = 0;
    done_ = true;
    return true;
}

void PngWriter::Write(const RawFrame& raw) {
    // Tested before anything is written, so a second frame does not add bytes after the finished
    // picture.
    if (written_) {
        throw Error("a PNG holds one picture; the input has more than one frame");
    }
    format_.WritePng(raw, out_);
    written_ = true;
}

void PngWriter::Finish() {
    // fwrite may only have filled the buffer, so an error such as a full disk can first show up
    // here. The file is flushed but not closed.
    if (std::fflush(out_) != 0) {
        throw Error(WriteError("the output"));
    }
}

}  // namespace tav
