// The version resource of the built file, read as Windows' own property pages read it.
#include <cwchar>
#include <vector>

#include "tests/wine/groups.h"
#include "tests/wine/harness.h"

namespace tav::wine {

namespace {

// Keeps ASCII and turns each other UTF-16 unit into '?', so a surrogate pair gives two. The result
// is only a label for failure messages; the text must be non-null and end in a zero.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    }
    return out;
}

// The last parameter carries the address of the caller's vector. Returning TRUE keeps the
// enumeration going, so a second language is recorded too and shows up in the count.
BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

}  // namespace

int RunVersionGroup(const Args& args) {
    SetContext("version resource");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(args.dll.c_str(), &ignored);
    TAV_CHECK(size > 0);
    if (size == 0) {
        return 1;
    }
    std::vector<unsigned char> data(size);
    TAV_CHECK(GetFileVersionInfoW(args.dll.c_str(), 0, size, data.data()) != 0);

    SetContext("fixed part");
    // VerQueryValueW hands back pointers into data and allocates nothing, so data must outlive
    // them and they are not freed.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    TAV_CHECK(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) != 0);
    if (fixed == nullptr || len < sizeof(VS_FIXEDFILEINFO)) {
        Fail(__FILE__, __LINE__, "no fixed version information");
        return 1;
    }
    TAV_CHECK_EQ(fixed->dwSignature, 0xFEEF04BDu);
    TAV_CHECK_EQ(fixed->dwFileVersionMS, 0x00000005u);   // 0.5
    TAV_CHECK_EQ(fixed->dwFileVersionLS, 0x0005000Fu);   // .5.15
    TAV_CHECK_EQ(fixed->dwProductVersionMS, 0x00000005u);
    TAV_CHECK_EQ(fixed->dwProductVersionLS, 0x00050000u);
    TAV_CHECK_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    TAV_CHECK_EQ(fixed->dwFileFlags, 0u);
    TAV_CHECK_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    TAV_CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    TAV_CHECK_EQ(fixed->dwFileSubtype, 0u);
    TAV_CHECK_EQ(fixed->dwFileDateMS, 0u);
    TAV_CHECK_EQ(fixed->dwFileDateLS, 0u);

    SetContext("translation");
    WORD* translation = nullptr;
    TAV_CHECK(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &len) != 0);
    // The length is in bytes here: one pair of WORDs, language then code page. A second pair would
    // make it 8.
    TAV_CHECK_EQ(len, 4u);
    if (translation != nullptr && len >= 4) {
        TAV_CHECK_EQ(translation[0], 0x0411);
        TAV_CHECK_EQ(translation[1], 0x04B0);
    }

    struct Entry {
        const wchar_t* name;
        const wchar_t* value;
    };
    const Entry entries[] = {
        {L"CompanyName", L"Ostrevan"},
        {L"FileDescription", L"Tavrelin AviUtl フィルタプラグイン"},
        {L"FileVersion", L"0.5.5.15"},
        {L"OriginalFilename", L"brenthal.auf"},
        {L"ProductVersion", L"0.5.5"},
    };
    for (const Entry& e : entries) {
        SetContext("string " + Narrow(e.name));
        // The block name is the translation pair in hex, 0411 then 04b0, so the two must change
        // together.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\041104b0\\") + e.name;
        wchar_t* value = nullptr;
        const bool found = VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) != 0;
        TAV_CHECK(found && value != nullptr && std::wcscmp(value, e.value) == 0);
    }

    SetContext("resource language");
    // Mapping as a data file gives access to resources without running DllMain or loading the
    // DLL's imports.
    const HMODULE image = LoadLibraryExW(args.dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    TAV_CHECK(image != nullptr);
    if (image != nullptr) {
        std::vector<WORD> languages;
        // This reads the language under which the resource itself is filed, which is stored apart
        // from the Translation value and can differ from it.
        EnumResourceLanguagesW(image, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(VS_VERSION_INFO), CountLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        TAV_CHECK_EQ(languages.size(), 1u);
        if (!languages.empty()) {
            TAV_CHECK_EQ(languages[0], 0x0411);
        }
        FreeLibrary(image);
    }
    return 0;
}

}  // namespace tav::wine
