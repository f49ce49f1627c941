#include "host/plugin.h"

TAV_HOST_ENTRY BOOL TAV_CDECL FilterWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                            void* /*editp*/, FILTER* /*fp*/) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_MOUSEWHEEL:
            // Keys and the wheel belong to the editor's main window (frame stepping, seeking);
            // sent rather than posted, so that the owner has acted before the host goes on.
            SendMessageA(GetWindow(hwnd, GW_OWNER), message, wparam, lparam);
            break;
        default:
            break;
    }
    return FALSE;
}
