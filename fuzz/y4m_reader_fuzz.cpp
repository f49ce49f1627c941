// Fuzz target for the Y4M reader of the command-line host. Any input must come back as frames
// or as an Error, never a crash, a leak or a read out of bounds. Every frame read is also
// decoded to working samples and encoded back: that must give the stored bytes again, with
// samples above the depth held to the top code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/io/y4m.h"

namespace {

[[noreturn]] void Finding(const char* what, long long frame, std::size_t at) {
    std::fprintf(stderr, "Y4M reader finding: %s (frame %lld, byte %zu)\n", what, frame, at);
    std::abort();
}

/// What Encode(Decode(raw)) must give: the stored bytes, with stray high bits held to the top.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& bytes, int bits) {
    std::vector<std::uint8_t> want = bytes;
    if (bits > 8 && bits < 16) {
        const unsigned top = (1u << bits) - 1;
        for (std::size_t i = 0; i + 1 < want.size(); i += 2) {
            if (static_cast<unsigned>(want[i] | (want[i + 1] << 8)) > top) {
                want[i] = static_cast<std::uint8_t>(top & 0xff);
                want[i + 1] = static_cast<std::uint8_t>(top >> 8);
            }
        }
    }
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A private copy: fmemopen wants a writable buffer, and the fuzzer's must stay untouched.
    std::vector<char> copy(data, data + size);
    char none = 0;
    std::FILE* in = fmemopen(copy.empty() ? &none : copy.data(), copy.size(), "rb");
    if (in == nullptr) {
        return 0;
    }
    try {
        tav::Y4mReader reader(in, "input", static_cast<long long>(size));
        const tav::Y4mFormat& format = reader.Y4m();
        const int w = format.Width(), h = format.Height();
        if (w < 1 || h < 1 || w > tav::kMaxY4mSide || h > tav::kMaxY4mSide) {
            Finding("header accepted with a size out of range", 0, 0);
        }
        tav::RawFrame raw;
        tav::RawFrame back;
        std::vector<PIXEL_YC> work;
        long long frames = 0;
        while (reader.Read(raw)) {
            if (raw.bytes.size() != format.FrameBytes() || raw.index != frames) {
                Finding("frame of the wrong size or index", frames, 0);
            }
            work.assign(static_cast<std::size_t>(w) * h, PIXEL_YC{});
            format.Decode(raw, work.data(), w);
            format.Encode(work.data(), w, back);
            const std::vector<std::uint8_t> want = Expected(raw.bytes, format.Header().bits);
            if (back.bytes != want) {
                std::size_t at = 0;
                while (at < want.size() && back.bytes[at] == want[at]) {
                    ++at;
                }
                Finding("decode and encode do not give the stored bytes back", frames, at);
            }
            ++frames;
        }
    } catch (const tav::Error&) {
        // Refused with a message: the wanted outcome for a bad stream.
    }
    std::fclose(in);
    return 0;
}
