// The one place that decides whether an input is a PNG picture or a Y4M stream, and opens its
// reader; the writer of the same kind goes with it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/io/io.h"
#include "cli/io/media.h"
#include "cli/io/samples.h"

namespace tav {

struct OpenedInput {
    std::unique_ptr<FrameReader> reader;
    bool png = false;
    /// The YCbCr matrix of its colours: the one asked for, else by its height.
    Matrix matrix = Matrix::Bt601;
    /// The range of its samples: a Y4M header's, full for a PNG.
    Range range = Range::Full;
    /// Makes a writer of the same kind (and, for Y4M, the same header) into `out`.
    std::function<std::unique_ptr<FrameWriter>(OutputFile& out)> make_writer;
};

/// Opens `in` (named `path` on the command line) as a PNG when its name ends in .png or its
/// first byte is the PNG signature's, else as Y4M. `kind_known` is called with whether it is a
/// PNG before any of it is read, for checks that come first. A build without PNG refuses one.
/// Throws Error on an input it cannot read.
OpenedInput OpenInput(InputFile& in, const std::string& path, std::optional<Matrix> matrix,
                      const std::function<void(bool png)>& kind_known = {});

}  // namespace tav
