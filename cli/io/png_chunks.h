// The chunks beside a PNG's picture: a walk over them before libpng reads any, and the ones
// carried from input to output, taken from libpng's reader and handed to its writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

#include "cli/io/png_io.h"

namespace tav {

std::uint32_t Load32(const unsigned char* p);
bool IsChunkType(const unsigned char* t);
/// A chunk type as it can be shown, unprintable bytes as '?'.
std::string Shown(const unsigned char* t);

/// Bits of ChunkScan::present.
enum : unsigned {
    kHasGama = 1,
    kHasChrm = 2,
    kHasSrgb = 4,
    kHasIccp = 8,
    kHasPhys = 16,
    kHasTime = 32,
};

/// What a walk over the chunks finds before libpng reads them.
struct ChunkScan {
    std::string fault;  ///< why the file is broken, or empty
    bool animated = false;
    bool chunks_over_budget = false;
    unsigned present = 0;  ///< which of the carried description chunks the file has
};

/// Checks every chunk against the file and the chunk budget, and finds an animation.
ChunkScan ScanChunks(const std::string& data);

// libpng 1.6.39 does not know cICP; it is asked to keep the chunk as it comes.
inline constexpr png_byte kCicp[5] = {'c', 'I', 'C', 'P', 0};

/// The carried chunks of a file read up to its end, those of `present` only.
void TakeMetadata(png_structp png, png_infop info, unsigned present, PngMetadata& meta);

/// libpng's text records for the chunks, pointing into meta.
std::vector<png_text> TextRecords(const PngMetadata& meta);

/// Hands the chunks to libpng's writer; `texts` from TextRecords(meta).
void PutMetadata(png_structp png, png_infop info, const PngMetadata& meta, std::vector<png_text>& texts);

}  // namespace tav
