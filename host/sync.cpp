#include "host/plugin.h"
#include "host/settings.h"

constinit int synced_h = 0;
constinit int synced_v = 0;

namespace {

// A Cb slider that has left the shared value wins over a Cr slider that has, so that a change
// of both at once settles on one rule rather than on which the host wrote last.
void SyncPair(int& cb, int& cr, int& shared) {
    if (cb != shared) {
        cr = cb;
    } else if (cr != shared) {
        cb = cr;
    }
    shared = cb;
}

}  // namespace

TAV_HOST_ENTRY BOOL TAV_CDECL FilterInit(FILTER* fp) {
    synced_h = fp->track[TRACK_CR_H];
    synced_v = fp->track[TRACK_CR_V];
    return TRUE;
}

TAV_HOST_ENTRY BOOL TAV_CDECL FilterUpdate(FILTER* fp, int /*status*/) {
    // Only a move made in the settings window while it is in front is the user's hand on a
    // slider; whatever else changed the values is left as it set them.
    if (GetForegroundWindow() != fp->hwnd) {
        return FALSE;
    }
    int* const track = fp->track;
    if (fp->check[CHECK_SYNC] == 0) {
        // Remembering Cr while unsynchronised makes ticking the box later adopt the Cb value.
        synced_h = track[TRACK_CR_H];
        synced_v = track[TRACK_CR_V];
        return TRUE;
    }
    SyncPair(track[TRACK_CB_H], track[TRACK_CR_H], synced_h);
    SyncPair(track[TRACK_CB_V], track[TRACK_CR_V], synced_v);
    fp->exfunc->filter_window_update(fp);
    return TRUE;
}
