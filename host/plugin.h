// The plug-in's face to the host: the one export, the frame callback and the settings-side
// callbacks.
#pragma once

#include "sdk/filter.h"

extern "C" {
/// The DLL's only export: the filter's registration record, the same address on every call.
TAV_HOST_ENTRY FILTER_DLL* TAV_STDCALL GetFilterTable();
}

/// The host's per-frame callback: runs ShiftChromaEdge when the edge-fill box is ticked,
/// else ShiftChromaKeep, and returns TRUE.
TAV_HOST_ENTRY BOOL TAV_CDECL FilterProc(FILTER* fp, FILTER_PROC_INFO* fpip);

/// One frame pass with the offsets of fp->track: ycp_temp gets the moved frame, with the
/// uncovered strips unmoved (Keep) or filled from the frame's edge (Edge); then ycp_edit and
/// ycp_temp are exchanged. TRUE.
BOOL ShiftChromaKeep(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL ShiftChromaEdge(FILTER* fp, FILTER_PROC_INFO* fpip);

/// Start-up: remembers the Cr offsets as the values each axis's pair last shared.
TAV_HOST_ENTRY BOOL TAV_CDECL FilterInit(FILTER* fp);

/// Settings changed: with the sync box ticked, gives the other slider of each axis the value
/// of the one that moved and asks the host to redraw. FALSE, doing nothing, when the settings
/// window is not the foreground window.
TAV_HOST_ENTRY BOOL TAV_CDECL FilterUpdate(FILTER* fp, int status);

/// The settings window's messages: key presses, key releases and wheel turns go on, unchanged,
/// to the window that owns it. Always FALSE.
TAV_HOST_ENTRY BOOL TAV_CDECL FilterWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                                            FILTER* fp);

/// The value the Cb and Cr sliders of each axis last shared, or the Cr value while the sync
/// box is clear; 0 when the DLL is loaded. The plug-in's only state of its own.
extern int synced_h;
extern int synced_v;
