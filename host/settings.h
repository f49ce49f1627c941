// The filter's settings: four offset sliders and two check boxes, in the host's index order.
// One table feeds the registration record, the frame pass and the command-line host alike.
#pragma once

#include "shift/params.h"

enum TrackIndex : int {
    TRACK_CB_H = 0,
    TRACK_CR_H = 1,
    TRACK_CB_V = 2,
    TRACK_CR_V = 3,
    TRACK_COUNT = 4,
};

enum CheckIndex : int {
    CHECK_EDGE_FILL = 0,
    CHECK_SYNC = 1,
    CHECK_COUNT = 2,
};

/// The sliders span the whole range the frame pass takes, in its quarter pixels.
constexpr int OFFSET_MIN = kOffsetMin;
constexpr int OFFSET_MAX = kOffsetMax;
constexpr int OFFSET_DEFAULT = 0;

/// One slider as the host shows it. `label` is zero-terminated Shift-JIS (code page 932), the
/// only text encoding the host reads; `key` is the ASCII name for text interfaces.
struct TrackSetting {
    const char* key;
    const char* label;
    int default_value;
    int min;
    int max;
};

/// One check box as the host shows it; `default_value` 0 is clear.
struct CheckSetting {
    const char* key;
    const char* label;
    int default_value;
};

// The labels are written byte by byte so that the sources stay UTF-8 and the bytes stay
// exactly what the host expects; the text each one spells is beside it.
inline constexpr TrackSetting kTrackSettings[TRACK_COUNT] = {
    {"cb-h", "Cb \x90\x85\x95\xBD", OFFSET_DEFAULT, OFFSET_MIN, OFFSET_MAX},  // Cb 水平
    {"cr-h", "Cr \x90\x85\x95\xBD", OFFSET_DEFAULT, OFFSET_MIN, OFFSET_MAX},  // Cr 水平
    {"cb-v", "Cb \x90\x82\x92\xBC", OFFSET_DEFAULT, OFFSET_MIN, OFFSET_MAX},  // Cb 垂直
    {"cr-v", "Cr \x90\x82\x92\xBC", OFFSET_DEFAULT, OFFSET_MIN, OFFSET_MAX},  // Cr 垂直
};

inline constexpr CheckSetting kCheckSettings[CHECK_COUNT] = {
    // 端の色で塗りつぶす
    {"edge-fill", "\x92\x5B\x82\xCC\x90\x46\x82\xC5\x93\x68\x82\xE8\x82\xC2\x82\xD4\x82\xB7", 0},
    // Cb,Cr を同期する
    {"sync", "Cb,Cr \x82\xF0\x93\xAF\x8A\xFA\x82\xB7\x82\xE9", 0},
};

/// The frame pass's parameters from the four slider values, in the host's index order.
constexpr ShiftParams ShiftParamsFor(const int* track, BorderFill fill) {
    return {track[TRACK_CB_H], track[TRACK_CB_V], track[TRACK_CR_H], track[TRACK_CR_V], fill};
}
