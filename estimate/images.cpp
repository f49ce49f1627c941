#include "estimate/images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "estimate/kernels.h"

namespace tav::estimate {

namespace {
thread_local ImageStore* current_store = nullptr;
// Enough for every plane one frame's pass holds at once.
constexpr std::size_t kKeptImages = 32;
}  // namespace

ImageStore::ImageStore(Kept* kept) : kept_(kept != nullptr ? kept : &own_), outer_(current_store) { current_store = this; }

ImageStore::~ImageStore() { current_store = outer_; }

namespace {
// Planes from this size on have their pages mapped in one call, those of them not mapped yet;
// smaller ones lie on pages the heap mostly has mapped already.
constexpr std::size_t kPopulateFrom = std::size_t{64} << 10;
constexpr std::uintptr_t kPage = 4096;
}  // namespace

void* AllocatePlane(std::size_t bytes) {
    void* p = ::operator new(bytes);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (bytes >= kPopulateFrom) {
        // The whole pages inside the storage: what lies past them on either side may be
        // another allocation's. Advice only: a kernel without it faults the pages in as before.
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t lo = (at + kPage - 1) / kPage * kPage, hi = (at + bytes) / kPage * kPage;
        if (hi > lo) {
            madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
        }
    }
#endif
    return p;
}

void FreePlane(void* p, [[maybe_unused]] std::size_t bytes) noexcept { ::operator delete(p); }

bool ImageStore::TakeKept(std::size_t n, PlaneStorage& out) {
    if (current_store == nullptr) {
        return false;
    }
    Kept& kept = *current_store->kept_;
    // The smallest kept storage that holds n.
    std::size_t best = kept.size();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t cap = kept[i].capacity();
        if (cap >= n && (best == kept.size() || cap < kept[best].capacity())) {
            best = i;
        }
    }
    if (best == kept.size()) {
        return false;
    }
    out = std::move(kept[best]);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(best));
    return true;
}

PlaneStorage ImageStore::Take(std::size_t n) {
    PlaneStorage v;
    if (TakeKept(n, v)) {
        v.assign(n, 0.0f);
        return v;
    }
    return PlaneStorage(n, 0.0f);
}

PlaneStorage ImageStore::TakeUnfilled(std::size_t n) {
    PlaneStorage v;
    if (TakeKept(n, v)) {
        v.resize(n);
        return v;
    }
    return PlaneStorage(n);
}

void ImageStore::Give(PlaneStorage&& v) {
    ImageStore* store = current_store;
    if (store != nullptr && v.capacity() > 0 && store->kept_->size() < kKeptImages) {
        store->kept_->push_back(std::move(v));
    }
    v = PlaneStorage();
}

Image ToImage(const PlaneView& view) {
    Image out(view.width, view.height, Image::Unfilled{});
    for (int y = 0; y < view.height; ++y) {
        const short* s = view.data + y * view.pitch;
        float* d = out.row(y);
        for (int x = 0; x < view.width; ++x) {
            d[x] = static_cast<float>(s[static_cast<std::ptrdiff_t>(x) * view.step]) * (1.0f / 256.0f);
        }
    }
    return out;
}

namespace {

/// Reduce's row y; F is fx when known at compile time, 0 when not.
template <int F>
void ReduceRow(const Image& in, int fx, int fy, int y, float* __restrict rows, float* __restrict d, int w) {
    if constexpr (F > 0) {
        fx = F;
    }
    // The rows of a block added first, then the columns: both loops run along rows.
    std::fill(rows, rows + in.w, 0.0f);
    for (int j = 0; j < fy; ++j) {
        const float* r = in.row(std::min(y * fy + j, in.h - 1));
        for (int x = 0; x < in.w; ++x) {
            rows[x] += r[x];
        }
    }
    const float scale = 1.0f / static_cast<float>(fx * fy);
    const int whole = in.w / fx;
    for (int x = 0; x < whole; ++x) {
        float sum = 0;
        for (int i = 0; i < fx; ++i) {
            sum += rows[x * fx + i];
        }
        d[x] = sum * scale;
    }
    // A block past the last column repeats it.
    for (int x = whole; x < w; ++x) {
        float sum = 0;
        for (int i = 0; i < fx; ++i) {
            sum += rows[std::min(x * fx + i, in.w - 1)];
        }
        d[x] = sum * scale;
    }
}

}  // namespace

Image Reduce(const Image& in, int fx, int fy) {
    const int w = (in.w + fx - 1) / fx, h = (in.h + fy - 1) / fy;
    Image out(w, h, Image::Unfilled{});
    std::vector<float> rows(in.w);
    for (int y = 0; y < h; ++y) {
        if (fx == 2) {
            ReduceRow<2>(in, fx, fy, y, rows.data(), out.row(y), w);
        } else if (fx == 1) {
            ReduceRow<1>(in, fx, fy, y, rows.data(), out.row(y), w);
        } else {
            ReduceRow<0>(in, fx, fy, y, rows.data(), out.row(y), w);
        }
    }
    return out;
}

namespace {

/// Row y of Gather's output, the samples Step apart and blocks Fx wide (0: as the view and
/// the call say). The sums are of whole samples, exact, so the order they are added in does
/// not matter; `rows` holds w * fx of them.
template <int Step, int Fx>
void GatherRowOf(const PlaneView& view, int fx, int fy, int w, int y, int* __restrict rows, float* __restrict d) {
    const std::ptrdiff_t step = Step > 0 ? Step : view.step;
    if constexpr (Fx > 0) {
        fx = Fx;
    }
    const float scale = 1.0f / (256.0f * static_cast<float>(fx * fy));
    const int inside = std::min(w * fx, view.width);
    for (int j = 0; j < fy; ++j) {
        const short* s = view.data + static_cast<std::ptrdiff_t>(std::min(y * fy + j, view.height - 1)) * view.pitch;
        if (j == 0) {
            for (int x = 0; x < inside; ++x) {
                rows[x] = s[x * step];
            }
        } else {
            for (int x = 0; x < inside; ++x) {
                rows[x] += s[x * step];
            }
        }
    }
    // Blocks past the view's edge repeat its last column.
    for (int x = inside; x < w * fx; ++x) {
        rows[x] = rows[inside - 1];
    }
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int i = 0; i < fx; ++i) {
            sum += rows[x * fx + i];
        }
        d[x] = static_cast<float>(sum) * scale;
    }
}

void GatherRow(const PlaneView& view, int fx, int fy, int w, int y, std::vector<int>& rows, float* d) {
    // The layouts frames come in: interleaved and planar samples, measured at full or half size.
    if (view.step == 3 && fx == 2) {
        GatherRowOf<3, 2>(view, fx, fy, w, y, rows.data(), d);
    } else if (view.step == 3 && fx == 1) {
        GatherRowOf<3, 1>(view, fx, fy, w, y, rows.data(), d);
    } else if (view.step == 1 && fx == 2) {
        GatherRowOf<1, 2>(view, fx, fy, w, y, rows.data(), d);
    } else if (view.step == 1 && fx == 1) {
        GatherRowOf<1, 1>(view, fx, fy, w, y, rows.data(), d);
    } else {
        GatherRowOf<0, 0>(view, fx, fy, w, y, rows.data(), d);
    }
}

}  // namespace

Image Gather(const PlaneView& view, int fx, int fy, int w, int h) {
    Image out(w, h, Image::Unfilled{});
    std::vector<int> rows(static_cast<std::size_t>(w) * fx);
    for (int y = 0; y < h; ++y) {
        GatherRow(view, fx, fy, w, y, rows, out.row(y));
    }
    return out;
}

namespace {

/// Whether the views are the three planes of one interleaved frame, in order.
bool Interleaved(const PlaneView* const views[], int n) {
    if (n != 3) {
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        const PlaneView& v = *views[p];
        if (v.step != 3 || v.data != views[0]->data + p || v.pitch != views[0]->pitch || v.width != views[0]->width ||
            v.height != views[0]->height) {
            return false;
        }
    }
    return true;
}

/// GatherEach of the three planes of an interleaved frame: each output sample's block read
/// straight from the frame's rows, the three planes at once, so that no row of sums is
/// written and read again. F and FY are fx and fy when known at compile time (0: as the call
/// says). The sums are of whole samples, exact in any order.
template <int F, int FY>
void GatherInterleaved(const PlaneView& view, int fx, int fy, int w, int h, Image* const out[]) {
    if constexpr (F > 0) {
        fx = F;
    }
    if constexpr (FY > 0) {
        fy = FY;
    }
    const int inside = std::min(w * fx, view.width);
    // Blocks wholly inside the view; those past its edge repeat its last column.
    const int whole = inside / fx;
    const float scale = 1.0f / (256.0f * static_cast<float>(fx * fy));
    const EstimateKernels& kernels = ActiveEstimateKernels();
    std::vector<const short*> rows(static_cast<std::size_t>(fy));
    for (int y = 0; y < h; ++y) {
        for (int j = 0; j < fy; ++j) {
            rows[j] = view.data + static_cast<std::ptrdiff_t>(std::min(y * fy + j, view.height - 1)) * view.pitch;
        }
        float* __restrict d0 = out[0]->row(y);
        float* __restrict d1 = out[1]->row(y);
        float* __restrict d2 = out[2]->row(y);
        int x = 0;
        if constexpr (F == FY && (F == 1 || F == 2)) {
            // The sizes frames are measured at, on the level's vectors.
            float* const planes[3] = {d0, d1, d2};
            kernels.gather_interleaved(rows.data(), F, whole, scale, planes);
            x = whole;
        }
        for (; x < whole; ++x) {
            int s0 = 0, s1 = 0, s2 = 0;
            for (int j = 0; j < fy; ++j) {
                const short* __restrict r = rows[j] + 3 * x * fx;
                for (int i = 0; i < fx; ++i) {
                    s0 += r[3 * i];
                    s1 += r[3 * i + 1];
                    s2 += r[3 * i + 2];
                }
            }
            d0[x] = static_cast<float>(s0) * scale;
            d1[x] = static_cast<float>(s1) * scale;
            d2[x] = static_cast<float>(s2) * scale;
        }
        for (; x < w; ++x) {
            int sum[3] = {0, 0, 0};
            for (int j = 0; j < fy; ++j) {
                for (int i = 0; i < fx; ++i) {
                    const short* r = rows[j] + 3 * std::min(x * fx + i, inside - 1);
                    for (int p = 0; p < 3; ++p) {
                        sum[p] += r[p];
                    }
                }
            }
            d0[x] = static_cast<float>(sum[0]) * scale;
            d1[x] = static_cast<float>(sum[1]) * scale;
            d2[x] = static_cast<float>(sum[2]) * scale;
        }
    }
}

}  // namespace

void GatherEach(const PlaneView* const views[], int n, int fx, int fy, int w, int h, Image* const out[]) {
    for (int p = 0; p < n; ++p) {
        *out[p] = Image(w, h, Image::Unfilled{});
    }
    if (Interleaved(views, n)) {
        // The sizes frames are measured at: half and full.
        if (fx == 2 && fy == 2) {
            GatherInterleaved<2, 2>(*views[0], fx, fy, w, h, out);
        } else if (fx == 1 && fy == 1) {
            GatherInterleaved<1, 1>(*views[0], fx, fy, w, h, out);
        } else {
            GatherInterleaved<0, 0>(*views[0], fx, fy, w, h, out);
        }
        return;
    }
    std::vector<int> rows(static_cast<std::size_t>(w) * fx);
    // Row by row for all the planes at once: the planes of an interleaved frame share their
    // rows, which are then read from memory once, not once per plane.
    for (int y = 0; y < h; ++y) {
        for (int p = 0; p < n; ++p) {
            GatherRow(*views[p], fx, fy, w, y, rows, out[p]->row(y));
        }
    }
}

Image Blur(const Image& in, double sigma_x, double sigma_y, Vec2 phase) {
    const EstimateKernels& kernels = ActiveEstimateKernels();
    Image cur;
    if (sigma_y > 0) {
        const std::vector<float> k = GaussianTaps(sigma_y, phase.y);
        const int r = static_cast<int>(k.size() / 2);
        cur = Image(in.w, in.h, Image::Unfilled{});
        std::vector<const float*> rows(k.size());
        for (int y = 0; y < in.h; ++y) {
            for (int t = -r; t <= r; ++t) {
                rows[t + r] = in.row(std::clamp(y + t, 0, in.h - 1));
            }
            kernels.vertical(rows.data(), k.data(), 2 * r + 1, 0, in.w, cur.row(y));
        }
    } else {
        cur = in;
    }
    if (sigma_x > 0) {
        const std::vector<float> k = GaussianTaps(sigma_x, phase.x);
        const int r = static_cast<int>(k.size() / 2);
        std::vector<float> padded(in.w + 2 * r);
        for (int y = 0; y < in.h; ++y) {
            float* d = cur.row(y);
            std::fill(padded.begin(), padded.begin() + r, d[0]);
            std::copy(d, d + in.w, padded.begin() + r);
            std::fill(padded.end() - r, padded.end(), d[in.w - 1]);
            kernels.horizontal(padded.data(), k.data(), 2 * r + 1, 0, in.w, d);
        }
    }
    return cur;
}

}  // namespace tav::estimate
