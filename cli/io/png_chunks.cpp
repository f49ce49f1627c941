/*
 * Checks what a PNG holds beside its picture and carries it from input to output. ScanChunks walks
 * the raw bytes before libpng sees them and stops at the first structural fault; the `present`
 * bits it gathers then decide which description chunks TakeMetadata copies from libpng's reader.
 * On the way out, TextRecords builds records that borrow the strings of the metadata, and
 * PutMetadata sets everything on the writer's info, which has to happen before png_write_info. The
 * metadata must stay alive and unchanged between those two calls.
 */
#include "cli/io/png_chunks.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace tav {

namespace {

/// Bytes of inflated output of a zlib stream, counted up to a little past `limit`.
unsigned long long InflatedSize(const unsigned char* data, std::size_t size, unsigned long long limit) {
    // Zeroing leaves zalloc, zfree and opaque null, which makes zlib use its own allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return 0;
    }
    // Each round overwrites the same 64 KiB, since only the count matters; memory use stays
    // constant however far the stream expands.
    unsigned char out[1 << 16];
    unsigned long long total = 0;
    z.next_in = const_cast<unsigned char*>(data);
    // avail_in is narrower than size_t on 64-bit platforms, so the size is capped before the cast.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 0x7fffffff));
    int status = Z_OK;
    // Leaves at the end of the stream, at a data error, or with Z_BUF_ERROR once the input runs
    // out, so a damaged stream counts what came out before the damage. The limit is tested between
    // rounds, so the total passes it by at most 65536.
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
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        // When a NUL is the very last byte, `at` equals size and the next search covers zero
        // bytes, finds nothing and returns size.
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
    // A start equal to size means there is nothing to inflate, and the chunk then counts with its
    // stored size.
    std::size_t start = size;
    if (type == "zTXt" || type == "iCCP") {
        // A keyword, its NUL and one compression method byte come before the stream: for the
        // keyword "abc" PastNul gives 4 and the stream starts at 5. The min keeps start inside the
        // chunk when the NUL is missing or is the last byte.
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
    // The bytes ahead of the stream count as they are; the compressed bytes are replaced by what
    // they inflate to.
    return start + InflatedSize(data + start, size - start, limit);
}

struct Carried {
    const char* type;
    unsigned bit;
};
// Text and cICP have no bit here: TakeMetadata takes them whenever libpng reports them, without
// asking `present`.
constexpr Carried kCarried[] = {{"gAMA", kHasGama}, {"cHRM", kHasChrm}, {"sRGB", kHasSrgb},
                                {"iCCP", kHasIccp}, {"pHYs", kHasPhys}, {"tIME", kHasTime}};

/// A keyword libpng writes back as it is: 1 to 79 Latin-1 letters, single spaces between.
bool WritableKeyword(const char* key) {
    const std::size_t n = std::strlen(key);
    if (n == 0 || n > 79 || key[0] == ' ' || key[n - 1] == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Reading key[i + 1] is valid for the last letter too, where it is the terminating NUL.
        // Codes 127 to 160 are refused, so a no-break space (160) fails while 161 passes.
        if (!((c >= 32 && c <= 126) || c >= 161) || (c == ' ' && key[i + 1] == ' ')) {
            return false;
        }
    }
    return true;
}

// The fields of png_time are unsigned, so hour, minute and second need only an upper bound; 60
// seconds allows for a leap second.
bool ValidTime(const png_time& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 60;
}

PngText::Kind KindOf(int compression) {
    switch (compression) {
        case PNG_TEXT_COMPRESSION_zTXt: return PngText::Kind::Compressed;
        case PNG_ITXT_COMPRESSION_NONE: return PngText::Kind::International;
        case PNG_ITXT_COMPRESSION_zTXt: return PngText::Kind::InternationalCompressed;
        default: return PngText::Kind::Plain;
    }
}

// The inverse of KindOf, so that a text chunk is written in the form it was read in. Plain leaves
// the switch and takes the final return.
int CompressionOf(PngText::Kind kind) {
    switch (kind) {
        case PngText::Kind::Compressed: return PNG_TEXT_COMPRESSION_zTXt;
        case PngText::Kind::International: return PNG_ITXT_COMPRESSION_NONE;
        case PngText::Kind::InternationalCompressed: return PNG_ITXT_COMPRESSION_zTXt;
        case PngText::Kind::Plain: break;
    }
    return PNG_TEXT_COMPRESSION_NONE;
}

}  // namespace

// PNG integers are big-endian: the bytes 0, 0, 1, 2 give 258. The casts come before the shifts
// because a byte promotes to int, and 128 or more shifted by 24 would not fit one.
std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool IsChunkType(const unsigned char* t) {
    return std::all_of(t, t + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string Shown(const unsigned char* t) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += t[i] >= 0x20 && t[i] < 0x7f ? static_cast<char>(t[i]) : '?';
    }
    return s;
}

/// libpng allocates (and clears) a text chunk's claimed length before it reads a byte of it,
/// and inflates text and profiles in full, so the chunks are checked against the file and the
/// budget first. It also takes an APNG for its first frame without a word.
ChunkScan ScanChunks(const std::string& data) {
    ChunkScan scan;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long beside = 0;
    bool seen_idat = false;
    // Starts past the signature. DecodePngPicture has checked it, so data holds at least 8 bytes;
    // the length check below keeps `at` within the data afterwards, and the subtractions cannot
    // wrap.
    std::size_t at = 8;
    // A file that stops between chunks without an IEND leaves the loop with no fault set. libpng
    // then asks ReadBytes for more than is left, which reports the truncation.
    while (data.size() - at >= 8) {
        const unsigned long long length = Load32(bytes + at);
        const unsigned char* t = bytes + at + 4;
        const std::string type(reinterpret_cast<const char*>(t), 4);
        const std::size_t left = data.size() - at - 8;
        if (at == 8 && type != "IHDR") {
            scan.fault = "the first chunk is " + Shown(t) + ", not IHDR";
            return scan;
        }
        if (at == 8 && length != 13) {
            scan.fault = "the IHDR chunk claims " + std::to_string(length) + " bytes, not 13";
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
        // The extra 4 is the CRC after the data. With 10 bytes left and a claimed length of 8, 12
        // exceeds 10 and the message says that 6 follow. The length is 64 bits wide, so the sum
        // cannot wrap.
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
            // What remains of the budget is the limit for inflating. The min stops the unsigned
            // subtraction from wrapping, and a chunk that passes the budget is the last one
            // expanded, which bounds the work on a file full of compressed chunks.
            beside += ExpandedSize(type, t + 4, length, kPngChunkBudget - std::min(beside, kPngChunkBudget));
            scan.chunks_over_budget = beside > kPngChunkBudget;
        }
        for (const auto& [name, bit] : kCarried) {
            scan.present |= type == name ? bit : 0u;
        }
        // Length, type and CRC take 12 bytes beside the data, so the 13-byte IHDR at 8 leads to
        // the next chunk at 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    return scan;
}

/// The chunks the file really has. libpng also reports colour it infers (the gamma an sRGB
/// chunk implies, say), which the output must not gain.
void TakeMetadata(png_structp png, png_infop info, unsigned present, PngMetadata& meta) {
    // The fixed-point getters give the integers of the file, scaled by 100000, so a gamma of 45455
    // is carried without a trip through floating point.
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
    // The profile is binary and may contain NULs, so it is copied by its size. The copy is needed
    // because DecodeInto destroys the info structure, and the profile with it, right after this
    // function.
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
    // This includes text stored after the picture, since DecodeInto calls here only after
    // png_read_end on the same info.
    const int text_count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < text_count; ++i) {
        const png_text& t = texts[i];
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
    // Stops at the first cICP that passes the test below; one with another size or other values is
    // stepped over.
    for (int i = 0; i < unknown_count && !meta.cicp; ++i) {
        const png_unknown_chunk& u = unknown[i];
        // Matrix 0 is the only one RGB samples can carry, and the range flag is a flag.
        if (std::memcmp(u.name, kCicp, 4) == 0 && u.size == 4 && u.data[2] == 0 && u.data[3] <= 1) {
            meta.cicp = std::array<std::uint8_t, 4>{u.data[0], u.data[1], u.data[2], u.data[3]};
        }
    }
}

std::vector<png_text> TextRecords(const PngMetadata& meta) {
    std::vector<png_text> records;
    for (const PngText& t : meta.texts) {
        png_text r{};
        r.compression = CompressionOf(t.kind);
        // png_text has non-const pointers, hence the casts; png_set_text copies the strings and
        // does not write to them.
        r.key = const_cast<char*>(t.key.c_str());
        r.text = const_cast<char*>(t.text.c_str());
        r.text_length = t.text.size();
        r.lang = const_cast<char*>(t.language.c_str());
        r.lang_key = const_cast<char*>(t.translated_key.c_str());
        records.push_back(r);
    }
    return records;
}

// The records come from the caller because a libpng error may jump straight out of this function,
// which would skip the destructor of a vector built here.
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
        // The capital last letter of cICP marks it unsafe to copy, and libpng's writer leaves out
        // such an unknown chunk unless told to keep it always.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kCicp, 1);
        png_unknown_chunk chunk{};
        std::memcpy(chunk.name, kCicp, sizeof kCicp);
        png_byte data[4];
        std::copy(meta.cicp->begin(), meta.cicp->end(), data);
        chunk.data = data;
        chunk.size = sizeof data;
        // Before PLTE and IDAT, where the chunk belongs.
        chunk.location = PNG_HAVE_IHDR;
        // libpng copies the chunk and its data, so the local array may go out of scope afterwards.
        png_set_unknown_chunks(png, info, &chunk, 1);
    }
}

}  // namespace tav
