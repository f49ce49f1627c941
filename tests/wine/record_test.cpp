// The registration record as the host finds it in the built DLL.
#include <cstring>
#include <cwchar>

#include "tests/wine/groups.h"
#include "tests/wine/harness.h"

namespace tav::wine {

namespace {

/// Decodes with the system's own code page 932 and compares with the expected text.
bool IsCp932Text(const char* bytes, const wchar_t* want) {
    wchar_t got[128];
    // Length -1 converts the terminator as well, so got is a complete string. Invalid bytes or a
    // text longer than 128 characters give 0, and the test on n then keeps got from being read.
    const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, -1, got, 128);
    return n > 0 && std::wcscmp(got, want) == 0;
}

// Asks the system for the page's protection instead of trying a write, which could fault.
// Copy-on-write counts as writable, since a DLL's data pages may be in that state until first
// written.
bool IsWritable(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0) {
        return false;
    }
    return (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// The same query for execute rights; a pointer into the DLL's data fails here even though it lies
// inside the image.
bool IsCode(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0) {
        return false;
    }
    return (info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

// Failed checks do not stop the group, so one run lists every wrong field. Only a failed load or a
// null record ends it early, as nothing could be read then.
int RunRecordGroup(const Args& args) {
    Plugin plugin;
    if (!plugin.Load(args.dll)) {
        return 1;
    }
    SetContext("GetFilterTable");
    FILTER_DLL* const first = plugin.get_filter_table();
    TAV_CHECK(first != nullptr);
    if (first == nullptr) {
        return 1;
    }
    // A snapshot of the record's bytes, taken between the two calls, shows whether the second call
    // rebuilds or alters it.
    unsigned char before[sizeof(FILTER_DLL)];
    std::memcpy(before, first, sizeof before);
    FILTER_DLL* const second = plugin.get_filter_table();
    TAV_CHECK(second == first);
    TAV_CHECK(std::memcmp(before, first, sizeof before) == 0);
    // Lying inside the image means the record is the DLL's own static data, not a heap block.
    TAV_CHECK(plugin.Contains(first));
    TAV_CHECK(IsWritable(first));

    const FILTER_DLL& f = *first;
    SetContext("record fields");
    TAV_CHECK_EQ(f.flag, 0x00080400);
    TAV_CHECK_EQ(f.x, 0);
    TAV_CHECK_EQ(f.y, 0);
    TAV_CHECK(f.name != nullptr && std::strcmp(f.name, "Tavrelin") == 0);
    TAV_CHECK_EQ(f.track_n, 4);
    TAV_CHECK_EQ(f.check_n, 2);
    TAV_CHECK(f.information != nullptr && std::strcmp(f.information, "Tavrelin version 0.5.5 by Ostrevan") == 0);

    SetContext("sliders");
    const wchar_t* const track_labels[4] = {L"Cb 水平", L"Cr 水平", L"Cb 垂直", L"Cr 垂直"};
    // With another track_n the loop is skipped, because the arrays may then hold fewer than four
    // entries; the wrong count itself was recorded above.
    for (int i = 0; i < 4 && f.track_n == 4; ++i) {
        SetContext("slider " + std::to_string(i));
        TAV_CHECK(f.track_name[i] != nullptr && IsCp932Text(f.track_name[i], track_labels[i]));
        TAV_CHECK_EQ(f.track_default[i], 0);
        TAV_CHECK_EQ(f.track_s[i], -128);
        TAV_CHECK_EQ(f.track_e[i], 128);
    }
    const wchar_t* const check_labels[2] = {L"端の色で塗りつぶす", L"Cb,Cr を同期する"};
    // Guarded by check_n in the same way.
    for (int i = 0; i < 2 && f.check_n == 2; ++i) {
        SetContext("check box " + std::to_string(i));
        TAV_CHECK(f.check_name[i] != nullptr && IsCp932Text(f.check_name[i], check_labels[i]));
        TAV_CHECK_EQ(f.check_default[i], 0);
    }

    SetContext("callbacks");
    const void* const callbacks[] = {reinterpret_cast<const void*>(f.func_proc),
                                     reinterpret_cast<const void*>(f.func_init),
                                     reinterpret_cast<const void*>(f.func_update),
                                     reinterpret_cast<const void*>(f.func_WndProc)};
    for (const void* fn : callbacks) {
        // The null test comes first and short-circuits, so the other two only see a real address.
        TAV_CHECK(fn != nullptr && plugin.Contains(fn) && IsCode(fn));
    }
    // Compares each of the six pairs once; two equal entries would mean one function registered in
    // two fields.
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            TAV_CHECK(callbacks[i] != callbacks[j]);
        }
    }
    TAV_CHECK(f.func_exit == nullptr);

    SetContext("fields left empty");
    // From here on the fields must be empty in the DLL's own record; the settings tests fill
    // track, check, hwnd and exfunc in a copy, as the host would.
    TAV_CHECK(f.track == nullptr);
    TAV_CHECK(f.check == nullptr);
    TAV_CHECK(f.ex_data_ptr == nullptr);
    TAV_CHECK_EQ(f.ex_data_size, 0);
    TAV_CHECK(f.func_save_start == nullptr);
    TAV_CHECK(f.func_save_end == nullptr);
    TAV_CHECK(f.exfunc == nullptr);
    TAV_CHECK(f.hwnd == nullptr);
    TAV_CHECK(f.dll_hinst == nullptr);
    TAV_CHECK(f.ex_data_def == nullptr);
    TAV_CHECK(f.func_is_saveframe == nullptr);
    TAV_CHECK(f.func_project_load == nullptr);
    TAV_CHECK(f.func_project_save == nullptr);
    TAV_CHECK(f.func_modify_title == nullptr);
    TAV_CHECK(f.dll_path == nullptr);
    TAV_CHECK_EQ(f.reserve[0], 0);
    TAV_CHECK_EQ(f.reserve[1], 0);

    plugin.Unload();
    return 0;
}

}  // namespace tav::wine
