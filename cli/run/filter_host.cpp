/*
 * Runs a video filter through its plug-in record without the host application around it. Adopt
 * copies the record and points it at the host's own slider and check values, Configure fills those
 * and runs the start-up callback, and Process then calls the filter once per frame; they must come
 * in that order. Two copies of the record are kept, so that the bottom field can have its own
 * settings. Callbacks run under CallCatchingFaults, and a fault or a FALSE result becomes an
 * Error. The built-in filter shares the setup but calls the frame pass directly.
 */
#include "cli/run/filter_host.h"

#include <cstring>

#include "cli/error.h"
#include "cli/run/fault_guard.h"
#include "sdk/proc_info.h"
#include "shift/frame_pass.h"

namespace tav {

namespace {

// Stands in for the host function that redraws a filter's window: there is no window here, so it
// just reports success.
BOOL TAV_CDECL WindowUpdate(FILTER*) { return TRUE; }

// Carries the argument and the result through the guard's single void pointer, as a lambda that
// captures could not become a plain function pointer.
struct InitCall {
    FILTER* filter;
    BOOL result;
};

struct ProcCall {
    FILTER* filter;
    FILTER_PROC_INFO* info;
    BOOL result;
};

/// The frame pass linked into this program, called through its own parameters. Its record,
/// from the same settings table as the plug-in's own, declares the sliders, so that options
/// are checked the same way with or without a DLL.
class BuiltIn : public FilterHost {
public:
    // The record points into this object's own arrays, so they must live as long as it does. Its
    // func_init stays null, which makes RunInit return at once. Adopt comes last because it copies
    // the record and reads the defaults.
    BuiltIn() {
        for (int i = 0; i < TRACK_COUNT; ++i) {
            track_name_[i] = kTrackSettings[i].label;
            track_default_[i] = kTrackSettings[i].default_value;
            track_s_[i] = kTrackSettings[i].min;
            track_e_[i] = kTrackSettings[i].max;
        }
        for (int i = 0; i < CHECK_COUNT; ++i) {
            check_name_[i] = kCheckSettings[i].label;
            check_default_[i] = kCheckSettings[i].default_value;
        }
        record_.name = "Tavrelin";
        record_.track_n = TRACK_COUNT;
        record_.track_name = track_name_;
        record_.track_default = track_default_;
        record_.track_s = track_s_;
        record_.track_e = track_e_;
        record_.check_n = CHECK_COUNT;
        record_.check_name = check_name_;
        record_.check_default = check_default_;
        Adopt(&record_);
    }
    std::string Describe() const override { return "built-in frame pass"; }
    bool MovesPlanes() const override { return true; }
    // Bypasses func_proc and the fault guard. The result is in `temp`, so callers must use the
    // returned pointer and not assume `edit`.
    PIXEL_YC* Process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride, long long /*frame*/,
                      long long /*frame_count*/, Field field) const override {
        const FilterSettings& s = Settings(field);
        ShiftChroma(ShiftParamsFor(s.track, s.edge_fill ? BorderFill::Edge : BorderFill::Keep),
                    {edit, temp, w, h, stride});
        return temp;
    }

private:
    // Hides the base's member of the same name, a pointer that Adopt sets to this record.
    FILTER_DLL record_{};
    const char* track_name_[TRACK_COUNT] = {};
    const char* check_name_[CHECK_COUNT] = {};
    int track_default_[TRACK_COUNT] = {};
    int track_s_[TRACK_COUNT] = {};
    int track_e_[TRACK_COUNT] = {};
    int check_default_[CHECK_COUNT] = {};
};

}  // namespace

// A missing array of defaults gives zeros; one that is present must hold TRACK_COUNT or
// CHECK_COUNT entries.
void FilterHost::Adopt(const FILTER_DLL* record) {
    record_ = record;
    filter_ = *record;
    for (int i = 0; i < TRACK_COUNT; ++i) {
        track_[i] = record->track_default != nullptr ? record->track_default[i] : 0;
    }
    for (int i = 0; i < CHECK_COUNT; ++i) {
        check_[i] = record->check_default != nullptr ? record->check_default[i] : 0;
    }
    // From here the filter reads the host's arrays, so later settings reach it without changing
    // the adopted record.
    filter_.track = track_;
    filter_.check = check_;
    exfunc_.filter_window_update = WindowUpdate;
    filter_.exfunc = &exfunc_;
    filter_.hwnd = nullptr;
    bottom_filter_ = filter_;
}

namespace {

void SetValues(const FilterSettings& settings, int* track, int* check) {
    for (int i = 0; i < TRACK_COUNT; ++i) {
        track[i] = settings.track[i];
    }
    check[CHECK_EDGE_FILL] = settings.edge_fill ? 1 : 0;
    check[CHECK_SYNC] = 0;
}

}  // namespace

// The top values go in before RunInit so that the start-up callback sees them. It runs once per
// call, on the top record only.
void FilterHost::Configure(const FilterSettings& top, const FilterSettings& bottom) {
    settings_ = top;
    bottom_settings_ = bottom;
    SetValues(top, track_, check_);
    RunInit();
    // Whatever the start-up callback left in the record, the bottom field's copy has too.
    bottom_filter_ = filter_;
    // The copy still points at the top field's arrays, so it is given its own; otherwise both
    // fields would share one set of values.
    SetValues(bottom, bottom_track_, bottom_check_);
    bottom_filter_.track = bottom_track_;
    bottom_filter_.check = bottom_check_;
}

void FilterHost::RunInit() {
    if (filter_.func_init == nullptr) {
        return;
    }
    InitCall call{&filter_, FALSE};
    const unsigned long fault = CallCatchingFaults(
        [](void* c) noexcept {
            auto* init = static_cast<InitCall*>(c);
            init->result = init->filter->func_init(init->filter);
        },
        &call);
    // Tested before the result, which is still FALSE after a fault and would be reported as a
    // refusal.
    if (fault != 0) {
        throw Error(Describe() + " faulted (" + FaultText(fault) + ") in its start-up callback (func_init)");
    }
    if (call.result == FALSE) {
        throw Error("cannot use " + Describe() + ": its func_init returned FALSE, so it is not a valid plug-in");
    }
}

PIXEL_YC* FilterHost::Process(PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int stride, long long frame,
                              long long frame_count, Field field) const {
    FILTER_PROC_INFO info = ProcInfoForFrame(edit, temp, w, h, stride);
    info.frame = static_cast<int>(frame);
    info.frame_n = static_cast<int>(frame_count);
    ProcCall call{field == Field::Bottom ? &bottom_filter_ : &filter_, &info, FALSE};
    const unsigned long fault = CallCatchingFaults(
        [](void* c) noexcept {
            auto* proc = static_cast<ProcCall*>(c);
            proc->result = proc->filter->func_proc(proc->filter, proc->info);
        },
        &call);
    // Frames are counted from 0 here and from 1 in messages.
    if (fault != 0) {
        throw Error(Describe() + " faulted (" + FaultText(fault) + ") on frame " + std::to_string(frame + 1));
    }
    if (call.result == FALSE) {
        throw Error(Describe() + " failed on frame " + std::to_string(frame + 1));
    }
    // The filter may leave its picture in either buffer by swapping the pointers in `info`, but
    // any other address is refused.
    if (info.ycp_edit != edit && info.ycp_edit != temp) {
        throw Error(Describe() + " returned a frame buffer of its own on frame " + std::to_string(frame + 1));
    }
    return info.ycp_edit;
}

std::unique_ptr<FilterHost> BuiltInFilter() { return std::make_unique<BuiltIn>(); }

#if !defined(_WIN32)
// Keeps the function available on other systems, where asking for a plug-in ends in a usage error.
std::unique_ptr<FilterHost> PluginFilter(const std::string&) {
    throw UsageError("--plugin loads a Windows DLL and works in the Windows build (tavrelin.exe) only");
}
#endif

}  // namespace tav
