// The part of a host that the command line plays: it holds the filter's record, sets its sliders
// and check boxes, and calls the per-frame callback the way the editor does (two buffers of one
// geometry, the callback exchanges them, the result is the frame ycp_edit then names). The
// pass linked into the program is called directly, through its own parameters.
//
// An interlaced frame is passed as two pictures, its fields, whose offsets may differ; the
// editor would see two instances of the filter for that, so the host keeps a second record,
// with sliders of its own, for the bottom field.
#pragma once

#include <memory>
#include <string>

#include "host/settings.h"
#include "sdk/filter.h"

namespace tav {

struct OffsetRange {
    int min;
    int max;
};

/// What the user asked for, in the sliders' own units (quarter pixels).
struct FilterSettings {
    int track[TRACK_COUNT] = {0, 0, 0, 0};
    bool edge_fill = false;
};

/// Which settings a pass runs with: a whole frame and the top field (even rows) take the
/// first record's, the bottom field (odd rows) the second's.
enum class Field { Top, Bottom };

class FilterHost {
public:
    virtual ~FilterHost() = default;

    /// The declared range of one slider.
    OffsetRange Range(int track) const { return {record_->track_s[track], record_->track_e[track]}; }

    /// Stores the settings in the record and runs the start-up callback, once; the bottom
    /// field gets the same settings.
    void Configure(const FilterSettings& settings) { Configure(settings, settings); }

    /// The same with the bottom field's own settings, in a copy of the record made after the
    /// start-up callback, so that the filter sees each field's sliders in the record it is
    /// called with.
    void Configure(const FilterSettings& top, const FilterSettings& bottom);

    /// One pass. `edit` holds the frame and `temp` is scratch of the same geometry; returns
    /// whichever of the two holds the result. Safe to call from several threads at once: the
    /// pass reads only the sliders and check boxes, and each call has its own buffers. Runs
    /// the per-frame callback of the field's record, as the editor does. A field is passed as
    /// a picture whose rows are two rows of the frame apart: its first row and stride 2w.
    virtual PIXEL_YC* Process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride, long long frame,
                              long long frame_count, Field field = Field::Top) const;

    /// Where the frame pass comes from, for messages.
    virtual std::string Describe() const = 0;

    /// Whether it can move subsampled chroma planes at their own resolution (the pass linked
    /// into this program can; a plug-in sees 4:4:4 frames only).
    virtual bool MovesPlanes() const { return false; }

    /// What Configure was last given for the field.
    const FilterSettings& Settings(Field field = Field::Top) const {
        return field == Field::Bottom ? bottom_settings_ : settings_;
    }

protected:
    /// The registration record the filter handed out; the host's own copy is made from it.
    void Adopt(const FILTER_DLL* record);

private:
    /// Runs the record's start-up callback, if it has one.
    void RunInit();

    FilterSettings settings_;
    FilterSettings bottom_settings_;
    const FILTER_DLL* record_ = nullptr;
    mutable FILTER filter_{};
    mutable FILTER bottom_filter_{};
    int track_[TRACK_COUNT] = {};
    int check_[CHECK_COUNT] = {};
    int bottom_track_[TRACK_COUNT] = {};
    int bottom_check_[CHECK_COUNT] = {};
    EXFUNC exfunc_{};
};

/// The frame pass linked into this program.
std::unique_ptr<FilterHost> BuiltInFilter();

/// The filter of a plug-in DLL (Windows only): loads it, takes its record from
/// GetFilterTable and checks that the record describes this filter.
std::unique_ptr<FilterHost> PluginFilter(const std::string& path);

}  // namespace tav
