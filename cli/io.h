// Files and standard streams for the command-line host.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace tav {

/// An input stream: a file, or standard input for "-". Binary on every platform.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* get() const { return file_; }
    const std::string& Name() const { return name_; }
    /// Size in bytes when the input is a regular file.
    std::optional<long long> Size() const { return size_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::string name_;
    std::optional<long long> size_;
};

/// An output stream: standard output for "-", a device or pipe written in place, else a
/// temporary file beside the named file that Commit renames into place. Destroyed without
/// Commit, it removes the temporary file, so a failed run leaves neither half a file nor a
/// damaged old one.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_; }
    void Write(const void* data, std::size_t size);
    void Commit();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temp_path_;
    bool committed_ = false;
    bool direct_ = false;  ///< a device or pipe, written in place
    int slot_ = -1;        ///< where a signal finds the temporary file to remove
};

/// Makes faults in the middle of a run end with a message rather than a silent death. A closed
/// output pipe and a file size limit (SIGPIPE, SIGXFSZ) come back from write as errors. On
/// SIGINT, SIGTERM or SIGHUP the temporary output files are removed, so each OUTPUT stays as
/// it was, and the program exits with 128 + the signal. A signal the caller ignores (nohup, a
/// background job) stays ignored.
void InstallSignalHandlers();

/// "cannot write NAME: REASON", from errno, with a word on what a closed pipe means.
std::string WriteError(const std::string& name);

/// True when both paths name the same existing file (not "-").
bool SameFile(const std::string& a, const std::string& b);

/// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace tav
