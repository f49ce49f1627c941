// The filter's settings: four offset sliders and two check boxes, in the host's index order.
// One table feeds the registration record, the frame pass and the command-line host alike.
#pragma once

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

/// Offsets are in quarter pixels; 128 is 32 whole pixels.
constexpr int OFFSET_MIN = -128;
constexpr int OFFSET_MAX = 128;
constexpr int OFFSET_DEFAULT = 0;
