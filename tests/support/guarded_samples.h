// 16-bit samples (and bytes) flush against inaccessible pages, for passes over single planes.
#pragma once

#include <cstddef>

#include "tests/support/guarded.h"

namespace tav::test {

/// count samples with inaccessible pages on both sides, flush against the page before them
/// (Front) or after them (Back). Carved out of guarded pixels, which are three samples each.
class GuardedSamples {
public:
    GuardedSamples(std::size_t count, GuardedPixels::Placement placement)
        : pixels_((count + 2) / 3, placement), data_(reinterpret_cast<short*>(pixels_.data())) {
        if (placement == GuardedPixels::Placement::Back) {
            data_ += (count + 2) / 3 * 3 - count;
        }
    }

    short* data() { return data_; }
    /// Makes the samples read-only, so that a write into an input faults.
    void Freeze() { pixels_.Freeze(); }

private:
    GuardedPixels pixels_;
    short* data_;
};

/// count bytes, as GuardedSamples: for passes over planes of 8-bit samples.
class GuardedBytes {
public:
    GuardedBytes(std::size_t count, GuardedPixels::Placement placement)
        : pixels_((count + 5) / 6, placement), data_(reinterpret_cast<unsigned char*>(pixels_.data())) {
        if (placement == GuardedPixels::Placement::Back) {
            data_ += (count + 5) / 6 * 6 - count;
        }
    }

    unsigned char* data() { return data_; }
    void Freeze() { pixels_.Freeze(); }

private:
    GuardedPixels pixels_;
    unsigned char* data_;
};

}  // namespace tav::test
