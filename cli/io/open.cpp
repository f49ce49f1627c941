/*
 * Tells a PNG picture from a Y4M stream, builds the matching reader, settles the colour matrix
 * from the caller's choice or the picture's height, and returns them with a factory for writers of
 * the same kind.
 */
#include "cli/io/open.h"

#include "cli/io/y4m.h"

#if TAV_WITH_PNG
#include "cli/io/png_io.h"
#endif

namespace tav {

OpenedInput OpenInput(InputFile& in, const std::string& path, std::optional<Matrix> matrix,
                      const std::function<void(bool png)>& kind_known) {
    OpenedInput opened;
    opened.png = InputIsPng(in.get(), path);
    if (kind_known) {
        kind_known(opened.png);
    }
    if (opened.png) {
#if TAV_WITH_PNG
        PngPicture picture = DecodePngPicture(ReadPngStream(in.get(), in.Name()), in.Name());
        opened.matrix = matrix.value_or(DefaultMatrix(picture.height));
        auto reader = std::make_unique<PngReader>(std::move(picture), opened.matrix);
        // The factory and its writers keep a reference to this format, which lives inside the
        // reader. Moving the unique_ptr does not move the reader itself, but opened.reader must
        // outlive the factory's calls and the writers it makes.
        const PngFormat& format = reader->Png();
        opened.make_writer = [&format](OutputFile& out) -> std::unique_ptr<FrameWriter> {
            return std::make_unique<PngWriter>(out.get(), format);
        };
        opened.reader = std::move(reader);
        return opened;
#else
        throw Error("this build reads Y4M only; " + in.Name() + " is a PNG image");
#endif
    }
    auto reader = std::make_unique<Y4mReader>(in.get(), in.Name(), in.Size());
    const Y4mHeader& header = reader->Y4m().Header();
    opened.matrix = matrix.value_or(DefaultMatrix(header.height));
    opened.range = header.range;
    opened.make_writer = [&header](OutputFile& out) -> std::unique_ptr<FrameWriter> {
        return std::make_unique<Y4mWriter>(out.get(), header, out.PieceSize());
    };
    opened.reader = std::move(reader);
    return opened;
}

}  // namespace tav
