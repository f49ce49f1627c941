// Loading the filter from its DLL, as the editor does: LoadLibrary, the record from
// GetFilterTable, then only the record's callbacks.
#include <windows.h>

#include "cli/filter_host.h"
#include "cli/media.h"

namespace tav {

namespace {

using GetFilterTableFn = FILTER_DLL*(TAV_STDCALL*)();

std::string LastError() {
    char text[512] = {};
    // Read before FormatMessageA is called, since that call can set the last error itself.
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string s(text);
    // System messages end in a line break, which would split the error line. If no message was
    // found, the zeroed buffer gives an empty string and the code number is shown instead.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s.empty() ? "error " + std::to_string(code) : s;
}

// Keeps the DLL loaded for as long as the object lives, because the adopted record and its
// callbacks lie inside it.
class Plugin : public FilterHost {
public:
    explicit Plugin(const std::string& path) : path_(path) {
        module_ = LoadLibraryA(path.c_str());
        if (module_ == nullptr) {
            throw Error("cannot load the plug-in " + path + ": " + LastError());
        }
        const auto get = reinterpret_cast<GetFilterTableFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "GetFilterTable")));
        // A constructor that throws does not run the destructor, so each failure after
        // LoadLibraryA has to free the module itself.
        if (get == nullptr) {
            FreeLibrary(module_);
            throw Error(path + " is not a filter plug-in: it exports no GetFilterTable");
        }
        const FILTER_DLL* record = get();
        std::string fault;
        // The null test comes first because the later ones read the record. All of them run before
        // Adopt.
        if (record == nullptr) {
            fault = "GetFilterTable returned no record";
        } else if (record->track_n < TRACK_COUNT || record->track_s == nullptr || record->track_e == nullptr) {
            fault = "its record declares " + std::to_string(record->track_n) + " sliders, not the " +
                    std::to_string(TRACK_COUNT) + " offsets";
        } else if (record->check_n < CHECK_COUNT) {
            fault = "its record declares " + std::to_string(record->check_n) + " check boxes, not " +
                    std::to_string(CHECK_COUNT);
        } else if (record->func_proc == nullptr) {
            fault = "its record has no per-frame callback";
        }
        // The fault text is a string of its own, so it outlives the record that FreeLibrary takes
        // away.
        if (!fault.empty()) {
            FreeLibrary(module_);
            throw Error(path + " is not the Tavrelin filter: " + fault);
        }
        name_ = record->name != nullptr ? record->name : "?";
        Adopt(record);
    }
    ~Plugin() override { FreeLibrary(module_); }
    std::string Describe() const override { return "plug-in " + path_ + " (" + name_ + ")"; }

private:
    std::string path_;
    std::string name_;
    HMODULE module_ = nullptr;
};

}  // namespace

std::unique_ptr<FilterHost> PluginFilter(const std::string& path) { return std::make_unique<Plugin>(path); }

}  // namespace tav
