/*
 * Turns the text of command-line options into checked values and decides how frames are moved.
 * Offset pairs are checked against the ranges the FilterHost gives for their tracks, the other
 * numbers against constants from the header. SettingsFrom builds the slider values first, and
 * BottomSettingsFrom then takes that result and overrides planes in it for the bottom field.
 * ChooseScan weighs the field mode against the stream header and refuses options that the outcome
 * could not honour. Bad input is reported by throwing UsageError with the option's name in the
 * message.
 */
#include "cli/options.h"

#include <charconv>

#include "cli/io/media.h"

namespace tav {

namespace {

std::string RangeText(OffsetRange r) { return std::to_string(r.min) + ".." + std::to_string(r.max); }

// Reads one half of an "H,V" pair. `text` is the whole value and serves only the messages, while
// `part` is what gets parsed.
int ParseOne(const OffsetOption& option, const std::string& text, const std::string& part, const char* axis,
             OffsetRange range) {
    int value = 0;
    const char* first = part.data();
    const char* last = part.data() + part.size();
    // std::from_chars takes a leading minus but no plus, so "+4" has its sign skipped here. A lone
    // "+" then leaves nothing to parse and fails the first check below.
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [ptr, ec] = std::from_chars(first, last, value);
    const std::string usage = std::string(option.name) + " H,V takes two whole numbers of quarter pixels, each " +
                              RangeText(range);
    // Requiring ptr to reach the end rejects trailing characters, such as "4x", "1.5" or "4 ".
    if (first == last || ec == std::errc::invalid_argument || ptr != last) {
        throw UsageError(std::string(option.name) + " '" + text + "': the " + axis + " offset '" + part +
                    "' is not a whole number; " + usage);
    }
    // On overflow from_chars still consumes all the digits and leaves `value` at 0, which could
    // pass the range test, so the error code has to be checked too. A huge number is thus reported
    // as out of range, not as malformed.
    if (ec == std::errc::result_out_of_range || value < range.min || value > range.max) {
        throw UsageError(std::string(option.name) + " '" + text + "': the " + axis + " offset " + part +
                    " is outside " + RangeText(range) + " (quarter pixels, " + std::to_string(range.max / 4) +
                    " pixels either way)");
    }
    return value;
}

}  // namespace

// Needs exactly one comma: "4,-2" gives h = 4 and v = -2, while "4" and "4,-2,1" are refused. An
// empty half, as in "4,", gets past this check and is refused by ParseOne. h is already written
// when a bad vertical half throws.
void ParseOffsetPair(const OffsetOption& option, const std::string& text, OffsetRange range_h, OffsetRange range_v,
                     int& h, int& v) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        throw UsageError(std::string(option.name) + " '" + text + "': expected H,V, two offsets in quarter pixels (" +
                    RangeText(range_h) + ") separated by a comma, for example " + option.name + " 4,-2");
    }
    h = ParseOne(option, text, text.substr(0, comma), "horizontal", range_h);
    v = ParseOne(option, text, text.substr(comma + 1), "vertical", range_v);
}

// The match is exact and case-sensitive, so "TFF" or an empty text throws.
FieldMode ParseFieldMode(const std::string& text) {
    const struct {
        const char* name;
        FieldMode mode;
    } modes[] = {{"auto", FieldMode::Auto}, {"frame", FieldMode::Frame}, {"tff", FieldMode::Tff}, {"bff", FieldMode::Bff}};
    for (const auto& m : modes) {
        if (text == m.name) {
            return m.mode;
        }
    }
    throw UsageError("--fields '" + text + "' is not a field order; give auto, frame, tff or bff");
}

// Unlike the offsets, a leading plus is not accepted here. 0 is refused as well, so the "one per
// core" value that ApplyOptions starts with cannot be requested as a number.
int ParseThreads(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    const std::string range = "1.." + std::to_string(kMaxThreads);
    if (first == last || ec == std::errc::invalid_argument || ptr != last) {
        throw UsageError("--threads '" + text + "' is not a whole number; give how many frames to process in parallel, " +
                         range);
    }
    if (ec == std::errc::result_out_of_range || value < 1 || value > kMaxThreads) {
        throw UsageError("--threads " + text + " is outside " + range);
    }
    return value;
}

namespace {

// Shared by SitingName and ParseSiting, so a name that is printed can also be parsed back. "auto"
// has no row because it stands for no siting at all. The help text and the error in ParseSiting
// spell the names out separately and must be kept in step with this table.
constexpr struct {
    ChromaSiting siting;
    const char* name;
} kSitings[] = {
    {ChromaSiting::Centre, "centre"},
    {ChromaSiting::Cosited, "cosited"},
    {ChromaSiting::TopLeft, "topleft"},
};

}  // namespace

const char* const kSitingHelp =
    "where each subsampled chroma sample sits in its group of luma pixels: auto (default): as the Y4M C tag "
    "says (420jpeg and plain 420 centre; 420mpeg2, 422 and 411 cosited; 420paldv topleft); centre: in the "
    "middle of the group both ways; cosited: on its first luma column, in the middle of its rows; topleft: on "
    "its first luma column and row";

const char* SitingName(ChromaSiting siting) {
    for (const auto& s : kSitings) {
        if (s.siting == siting) {
            return s.name;
        }
    }
    // Reached only for a value without a row in kSitings.
    return "?";
}

// An empty optional means auto and is a valid result, not a failure; unknown names throw.
std::optional<ChromaSiting> ParseSiting(const std::string& text) {
    if (text == "auto") {
        return std::nullopt;
    }
    for (const auto& s : kSitings) {
        if (text == s.name) {
            return s.siting;
        }
    }
    throw UsageError("--siting " + text + " is not one of auto, centre, cosited or topleft");
}

int ParseEstimateFrames(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    const std::string range = "1.." + std::to_string(kMaxEstimateFrames);
    if (first == last || ec == std::errc::invalid_argument || ptr != last) {
        throw UsageError("--frames '" + text + "' is not a whole number; give how many frames to measure, " + range);
    }
    // The upper bound is inclusive: 100000 passes and 100001 does not. A number too large for int
    // leaves `value` at 0 and is caught by the error code.
    if (ec == std::errc::result_out_of_range || value < 1 || value > kMaxEstimateFrames) {
        throw UsageError("--frames " + text + " is outside " + range);
    }
    return value;
}


// Tracks whose option was not given keep the defaults of FilterSettings. options.offsets runs
// parallel to kOffsetOptions, so a new row in that table needs a larger array in ApplyOptions.
FilterSettings SettingsFrom(const ApplyOptions& options, const FilterHost& filter) {
    FilterSettings settings;
    for (std::size_t i = 0; i < std::size(kOffsetOptions); ++i) {
        const OffsetOption& o = kOffsetOptions[i];
        if (options.offsets[i]) {
            ParseOffsetPair(o, *options.offsets[i], filter.Range(o.track_h), filter.Range(o.track_v),
                            settings.track[o.track_h], settings.track[o.track_v]);
        }
    }
    settings.edge_fill = options.edge_fill;
    return settings;
}

// Starting from a copy of `top` lets the bottom field inherit the edge fill and each plane without
// a bottom option of its own. An option replaces both directions of its plane: with --cb 4,-2 and
// --cb-bottom 0,1, the bottom Cb gets 0,1 and Cr stays as in `top`.
FilterSettings BottomSettingsFrom(const ApplyOptions& options, const FilterHost& filter, const FilterSettings& top) {
    FilterSettings settings = top;
    for (std::size_t i = 0; i < std::size(kBottomOffsetOptions); ++i) {
        const OffsetOption& o = kBottomOffsetOptions[i];
        if (options.bottom_offsets[i]) {
            ParseOffsetPair(o, *options.bottom_offsets[i], filter.Range(o.track_h), filter.Range(o.track_v),
                            settings.track[o.track_h], settings.track[o.track_v]);
        }
    }
    return settings;
}

// The paths that leave `scan` at Frame also fill in `why`, which ends the message thrown if a
// bottom field option was given. An explicit --fields value wins over the header, which is
// consulted only under auto.
Scan ChooseScan(const ApplyOptions& options, std::optional<Y4mInterlace> header) {
    Scan scan = Scan::Frame;
    std::string why;
    switch (options.fields) {
        case FieldMode::Frame:
            why = "--fields frame moves whole frames; give --fields tff or bff, or leave it out";
            break;
        case FieldMode::Tff:
        // Both orders give the same scan, since which field comes first in time does not change
        // which rows belong to it.
        case FieldMode::Bff:
            scan = Scan::Fields;
            break;
        case FieldMode::Auto:
            // Has to come first, because the branches after it dereference the header.
            if (!header) {
                why = "a PNG picture is moved as one frame unless --fields tff or bff says it holds two fields";
            } else if (*header == Y4mInterlace::TopFirst || *header == Y4mInterlace::BottomFirst) {
                scan = Scan::Fields;
            } else if (*header == Y4mInterlace::Mixed) {
                // The only way to EachFrame: auto on a stream whose header says mixed. Bottom
                // field options are accepted with it, as the last check covers Frame alone.
                scan = Scan::EachFrame;
            } else {
                why = "the stream's header says it is progressive (no It, Ib or Im); give --fields tff or bff if it "
                      "is interlaced";
            }
            break;
    }
    if (scan == Scan::EachFrame && options.auto_offsets) {
        // The estimate is either of whole frames or of fields, in lines of their own; a stream
        // whose frames each say how they are moved would need both at once.
        throw UsageError("--auto measures whole frames or fields, but the stream's header (Im) leaves it to each "
                         "frame; give --fields tff, bff or frame with --auto");
    }
    if (scan == Scan::Frame) {
        for (std::size_t i = 0; i < std::size(kBottomOffsetOptions); ++i) {
            // Moving the whole frame would drop the option without a word; the user believes
            // the frames hold fields, so the header or the command line is wrong.
            if (options.bottom_offsets[i]) {
                throw UsageError(std::string(kBottomOffsetOptions[i].name) + " sets the bottom field's offsets, but " +
                                 why);
            }
        }
    }
    return scan;
}

}  // namespace tav
