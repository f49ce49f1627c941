/*
 * Describes the filter to the host through one static record, handed out by GetFilterTable. The
 * record wants a separate array for each slider or check box property, so the rows of the settings
 * tables are split into columns here. The record holds only pointers to these arrays, which
 * therefore have static storage and live as long as it does.
 */
#include "host/plugin.h"
#include "host/settings.h"
#include "host/version.h"

namespace {

// The host reads the extra-data fields (which stay empty) and the information line.
constexpr int kFlagExData = 0x00000400;
constexpr int kFlagInformation = 0x00080000;

// Entries go by position, so they must follow TrackIndex: the host's slider 0 is the value
// ShiftParamsFor reads as track[TRACK_CB_H]. A forgotten entry would still compile and leave a
// null label.
constinit const char* const track_names[TRACK_COUNT] = {
    kTrackSettings[TRACK_CB_H].label,
    kTrackSettings[TRACK_CR_H].label,
    kTrackSettings[TRACK_CB_V].label,
    kTrackSettings[TRACK_CR_V].label,
};
constinit const int track_defaults[TRACK_COUNT] = {
    kTrackSettings[TRACK_CB_H].default_value,
    kTrackSettings[TRACK_CR_H].default_value,
    kTrackSettings[TRACK_CB_V].default_value,
    kTrackSettings[TRACK_CR_V].default_value,
};
constinit const int track_mins[TRACK_COUNT] = {
    kTrackSettings[TRACK_CB_H].min,
    kTrackSettings[TRACK_CR_H].min,
    kTrackSettings[TRACK_CB_V].min,
    kTrackSettings[TRACK_CR_V].min,
};
constinit const int track_maxes[TRACK_COUNT] = {
    kTrackSettings[TRACK_CB_H].max,
    kTrackSettings[TRACK_CR_H].max,
    kTrackSettings[TRACK_CB_V].max,
    kTrackSettings[TRACK_CR_V].max,
};
// Same rule with CheckIndex: FilterProc tests check[CHECK_EDGE_FILL], so that label must stay at
// index 0.
constinit const char* const check_names[CHECK_COUNT] = {
    kCheckSettings[CHECK_EDGE_FILL].label,
    kCheckSettings[CHECK_SYNC].label,
};
// Both are 0, so with the defaults FilterProc takes the Keep path.
constinit const int check_defaults[CHECK_COUNT] = {
    kCheckSettings[CHECK_EDGE_FILL].default_value,
    kCheckSettings[CHECK_SYNC].default_value,
};

// Writable and constant-initialised: the host may write into the record it is handed, and
// nothing has to run when the DLL is loaded.
constinit FILTER_DLL filter_dll = {
    .flag = kFlagExData | kFlagInformation,
    .x = 0,
    .y = 0,
    .name = "Tavrelin",
    .track_n = TRACK_COUNT,
    .track_name = track_names,
    .track_default = track_defaults,
    .track_s = track_mins,
    .track_e = track_maxes,
    .check_n = CHECK_COUNT,
    .check_name = check_names,
    .check_default = check_defaults,
    .func_proc = FilterProc,
    .func_init = FilterInit,
    .func_exit = nullptr,
    .func_update = FilterUpdate,
    .func_WndProc = FilterWndProc,
    .track = nullptr,
    .check = nullptr,
    .ex_data_ptr = nullptr,
    .ex_data_size = 0,
    .information = "Tavrelin version " TAV_VERSION_TEXT " by " TAV_COMPANY,
    .func_save_start = nullptr,
    .func_save_end = nullptr,
    .exfunc = nullptr,
    .hwnd = nullptr,
    .dll_hinst = nullptr,
    .ex_data_def = nullptr,
    .func_is_saveframe = nullptr,
    .func_project_load = nullptr,
    .func_project_save = nullptr,
    .func_modify_title = nullptr,
    .dll_path = nullptr,
    .reserve = {0, 0},
};

}  // namespace

// Gives out the record itself, not a copy, so whatever the host writes there is still present on
// the next call. The storage is static and must not be freed.
TAV_HOST_ENTRY FILTER_DLL* TAV_STDCALL GetFilterTable() { return &filter_dll; }
