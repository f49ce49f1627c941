// The planar pass: one chroma plane of a planar frame, subsampled or not, moved at its own
// resolution by offsets in quarter pixels of luma. With no subsampling it gives, sample for
// sample, what the interleaved pass gives for that plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shift/params.h"
#include "shift/planar_kernels.h"

/// One plane in and one out, in the signed working range (neutral chroma 0). Sample (x, y) is
/// element y * pitch + x; the plane is the first w samples of the first h rows. A field of an
/// interlaced frame is a plane whose pitch is two rows of the frame. src and dst must not
/// overlap.
struct PlaneBuffers {
    const short* src;
    std::ptrdiff_t src_pitch;  ///< samples from one row to the next, at least w
    short* dst;
    std::ptrdiff_t dst_pitch;  ///< at least w
    int w;
    int h;
};

/// What to do to the plane. Along an axis subsampled by f an offset s moves the plane by
/// s / (4 * f) of its own samples.
struct PlaneShift {
    int offset_h = 0;  ///< quarter pixels of luma, positive to the right; held to -128 .. 128
    int offset_v = 0;  ///< positive downward
    int fx = 1;        ///< horizontal subsampling: 1, 2 or 4
    int fy = 1;        ///< vertical subsampling: 1, 2 or 4
    BorderFill fill = BorderFill::Keep;
};

/// Writes every sample of the w x h plane of dst from src, reading and writing nothing else
/// of either buffer, with the given row kernel. Returns false, having touched nothing, when a
/// factor is not 1, 2 or 4, a size is negative or a pitch is less than w.
bool ShiftPlane(const PlaneShift& shift, const PlaneBuffers& planes, PlaneRowKernel row);

/// The same with the best row kernel this CPU runs.
bool ShiftPlane(const PlaneShift& shift, const PlaneBuffers& planes);

/// One plane of 8-bit samples in and one out, as they are stored (neutral chroma 128); laid
/// out as PlaneBuffers, pitches in bytes.
struct PlaneBuffers8 {
    const std::uint8_t* src;
    std::ptrdiff_t src_pitch;
    std::uint8_t* dst;
    std::ptrdiff_t dst_pitch;
    int w;
    int h;
};

/// ShiftPlane for 8-bit samples: every sample comes out as ShiftPlane gives it for the working
/// values of the plane (shift/working.h's 8-bit rows there and back), with the 8-bit row kernel.
bool ShiftPlane8(const PlaneShift& shift, const PlaneBuffers8& planes, PlaneRowKernel8 row);

/// The same with the 8-bit row kernel of the planar pass's active level.
bool ShiftPlane8(const PlaneShift& shift, const PlaneBuffers8& planes);
