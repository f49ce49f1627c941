// Loading the filter from its DLL, as the editor does: LoadLibrary, the record from
// GetFilterTable, then only the record's callbacks. Each call into the DLL runs under the
// fault guard, from DllMain on.
#include <windows.h>

#include "cli/error.h"
#include "cli/io/win_text.h"
#include "cli/run/fault_guard.h"
#include "cli/run/filter_host.h"

namespace tav {

namespace {

using GetFilterTableFn = FILTER_DLL*(TAV_STDCALL*)();

std::string LoadError(DWORD code, const std::string& path) {
    switch (code) {
        // A text file, a 64-bit DLL, a program for another machine.
        case ERROR_BAD_FORMAT:
        case ERROR_INVALID_EXE_SIGNATURE:
        case ERROR_EXE_MARKED_INVALID:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return "not a 32-bit plug-in DLL";
        default:
            return SystemMessage(code, path);
    }
}

struct LoadCall {
    const std::wstring* path;
    HMODULE module;
    DWORD error;
};

struct TableCall {
    GetFilterTableFn get;
    const FILTER_DLL* record;
};

/// Why the record cannot be this filter's, or "" when it can.
std::string NotThisFilter(const FILTER_DLL* record) {
    if (record == nullptr) {
        return "GetFilterTable returned no record";
    }
    if (record->track_n < TRACK_COUNT || record->track_s == nullptr || record->track_e == nullptr) {
        return "its record declares " + std::to_string(record->track_n) + " sliders, not the " +
               std::to_string(TRACK_COUNT) + " offsets";
    }
    if (record->check_n < CHECK_COUNT) {
        return "its record declares " + std::to_string(record->check_n) + " check boxes, not " +
               std::to_string(CHECK_COUNT);
    }
    if (record->func_proc == nullptr) {
        return "its record has no per-frame callback";
    }
    return "";
}

/// Why no host could use the record, or "" when one could.
std::string NotValid(const FILTER_DLL* record) {
    for (int i = 0; i < TRACK_COUNT; ++i) {
        if (record->track_s[i] > record->track_e[i]) {
            return "the range of its slider " + std::to_string(i + 1) + " runs backwards, from " +
                   std::to_string(record->track_s[i]) + " to " + std::to_string(record->track_e[i]);
        }
    }
    return "";
}

void Unload(void* module) noexcept { FreeLibrary(static_cast<HMODULE>(module)); }

class Plugin : public FilterHost {
public:
    explicit Plugin(const std::string& path) : path_(path) {
        const std::wstring wide = Widen(path);
        LoadCall load{&wide, nullptr, 0};
        const unsigned long load_fault = CallCatchingFaults(
            [](void* c) noexcept {
                auto* call = static_cast<LoadCall*>(c);
                call->module = LoadLibraryW(call->path->c_str());
                call->error = call->module == nullptr ? GetLastError() : 0;
            },
            &load);
        if (load_fault != 0) {
            throw Error("the plug-in " + path + " faulted (" + FaultText(load_fault) + ") while it was loaded");
        }
        // Some loaders catch a fault in DllMain themselves and return its code as the error.
        if (load.module == nullptr && (load.error & 0xC0000000UL) == 0xC0000000UL) {
            throw Error("the plug-in " + path + " faulted (" + FaultText(load.error) + ") while it was loaded");
        }
        if (load.module == nullptr) {
            throw Error("cannot load the plug-in " + path + ": " + LoadError(load.error, path));
        }
        module_ = load.module;
        TableCall table{reinterpret_cast<GetFilterTableFn>(
                            reinterpret_cast<void*>(GetProcAddress(module_, "GetFilterTable"))),
                        nullptr};
        if (table.get == nullptr) {
            FreeLibrary(module_);
            throw Error(path + " is not a filter plug-in: it exports no GetFilterTable");
        }
        const unsigned long table_fault = CallCatchingFaults(
            [](void* c) noexcept {
                auto* call = static_cast<TableCall*>(c);
                call->record = call->get();
            },
            &table);
        if (table_fault != 0) {
            // The DLL stays loaded: after a fault its own clean-up cannot be trusted to run.
            throw Error("the plug-in " + path + " faulted (" + FaultText(table_fault) + ") in GetFilterTable");
        }
        std::string fault = NotThisFilter(table.record);
        if (!fault.empty()) {
            FreeLibrary(module_);
            throw Error(path + " is not the Tavrelin filter: " + fault);
        }
        fault = NotValid(table.record);
        if (!fault.empty()) {
            FreeLibrary(module_);
            throw Error(path + " is not a valid plug-in: " + fault);
        }
        name_ = table.record->name != nullptr ? table.record->name : "?";
        Adopt(table.record);
    }
    // Unloading runs the DLL's own code once more; after a fault in the run its state may be
    // broken, and the message is already out, so a fault here is caught and not reported.
    ~Plugin() override { CallCatchingFaults(Unload, module_); }
    std::string Describe() const override { return "plug-in " + path_ + " (" + name_ + ")"; }

private:
    std::string path_;
    std::string name_;
    HMODULE module_ = nullptr;
};

}  // namespace

std::unique_ptr<FilterHost> PluginFilter(const std::string& path) { return std::make_unique<Plugin>(path); }

}  // namespace tav
