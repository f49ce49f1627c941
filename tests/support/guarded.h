// Pixel buffers flush against inaccessible pages, so that any access past either end faults.
#pragma once

#include <cstddef>

#include "sdk/filter.h"

namespace tav::test {

/// A buffer of pixels in its own pages, with inaccessible pages on both sides. Placed flush
/// against the page before it (Front) or the page after it (Back).
class GuardedPixels {
public:
    enum class Placement { Front, Back };
    GuardedPixels(std::size_t count, Placement placement);
    ~GuardedPixels();
    GuardedPixels(const GuardedPixels&) = delete;
    GuardedPixels& operator=(const GuardedPixels&) = delete;

    PIXEL_YC* data() { return pixels_; }
    std::size_t size() const { return count_; }
    /// Makes the pixels read-only, so that a write into the input frame faults.
    void Freeze();

private:
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    unsigned char* body_ = nullptr;
    std::size_t body_size_ = 0;
    PIXEL_YC* pixels_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace tav::test
