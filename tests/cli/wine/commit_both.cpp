// OutputFile::CommitBoth under Windows file semantics: both outputs are put in place, or, when
// either rename fails, neither is, and the message says what became of the first.
// Usage: commit_both.exe FOLDER (an empty folder to work in)
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/error.h"
#include "cli/io/io.h"

namespace {

// Counted over all cases; main turns it into the exit status.
int g_failures = 0;

void Check(bool ok, const std::string& context, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s: %s\n", context.c_str(), what.c_str());
        ++g_failures;
    }
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file must not look like an empty one; the table expects this word where no
        // file may remain.
        return "(none)";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

/// Every name in the folder, so that a temporary or kept file left behind shows.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    const HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileA(h, &found) != 0);
    FindClose(h);
    return names;
}

void Clear(const std::string& folder) {
    for (const std::string& name : Names(folder)) {
        const std::string path = folder + "\\" + name;
        // DeleteFileA refuses folders, so what it leaves goes to RemoveDirectoryA, which takes
        // empty ones only; the cases create no others.
        if (!DeleteFileA(path.c_str())) {
            RemoveDirectoryA(path.c_str());
        }
    }
}

enum class Blocked { None, First, Second };

// One scenario: what stands at the two targets beforehand, which of them is blocked, and what must
// be there after the commit. The wanted states are file contents, or (none) and (folder) as Run
// reports them.
struct Case {
    const char* name;
    bool first_had_old;
    bool second_had_old;
    Blocked blocked;  ///< whose target becomes a folder before the commit, so its rename fails
    const char* want_first;
    const char* want_second;
    const char* want_message;  ///< a part of the error; empty when the commit succeeds
};

// The third and fourth cases differ in whether first.y4m existed: if it did, its old text must be
// there afterwards, and if not, the name must be free again.
constexpr Case kCases[] = {
    {"both new", false, false, Blocked::None, "new 1", "new 2", ""},
    {"both replaced", true, true, Blocked::None, "new 1", "new 2", ""},
    {"second fails, first restored", true, true, Blocked::Second, "old 1", "(folder)", "first.y4m left as it was"},
    {"second fails, first was new", false, true, Blocked::Second, "(none)", "(folder)",
     "first.y4m was not written either"},
    {"first fails, second untouched", true, true, Blocked::First, "(folder)", "old 2", "first.y4m: "},
};

void Run(const std::string& folder, const Case& c) {
    Clear(folder);
    const std::string first_path = folder + "\\first.y4m", second_path = folder + "\\second.y4m";
    if (c.first_had_old) {
        Put(first_path, "old 1");
    }
    if (c.second_had_old) {
        Put(second_path, "old 2");
    }
    std::string message;
    try {
        // Both objects end with the try block, also when the commit throws, so the checks below
        // see the folder after their destructors have run.
        tav::OutputFile first(first_path), second(second_path);
        first.Write("new 1", 5);
        second.Write("new 2", 5);
        const std::string& blocked = c.blocked == Blocked::First ? first_path : second_path;
        if (c.blocked != Blocked::None) {
            // A folder cannot take a name that a file still holds, so any old file goes first.
            // This happens after both outputs are opened and written, so that the commit is the
            // step that meets the folder.
            DeleteFileA(blocked.c_str());
            Check(CreateDirectoryA(blocked.c_str(), nullptr) != 0, c.name, "cannot make the folder in the way");
        }
        tav::OutputFile::CommitBoth(first, second);
    } catch (const tav::Error& e) {
        message = e.what();
    }
    const auto state = [](const std::string& path) {
        const DWORD a = GetFileAttributesA(path.c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path
        // would count as a folder.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? std::string("(folder)")
                                                                                   : Contents(path);
    };
    Check(state(first_path) == c.want_first, c.name, "first holds '" + state(first_path) + "'");
    Check(state(second_path) == c.want_second, c.name, "second holds '" + state(second_path) + "'");
    if (c.want_message[0] == '\0') {
        Check(message.empty(), c.name, "failed: " + message);
    } else {
        // A commit that wrongly succeeds leaves the message empty, so the search finds nothing and
        // the case fails here too.
        Check(message.find(c.want_message) != std::string::npos, c.name, "said '" + message + "'");
    }
    for (const std::string& name : Names(folder)) {
        Check(name == "first.y4m" || name == "second.y4m", c.name, "left behind: " + name);
    }
    std::printf("%s: %s\n", c.name, message.empty() ? "committed" : message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: commit_both FOLDER\n");
        return 2;
    }
    // The result is not needed, as the folder may exist already. Each Run empties it first, so
    // files already in it are lost.
    CreateDirectoryA(argv[1], nullptr);
    for (const Case& c : kCases) {
        Run(argv[1], c);
    }
    Clear(argv[1]);
    return g_failures == 0 ? 0 : 1;
}
