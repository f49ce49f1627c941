// Files and standard streams for the command-line host.
#pragma once

#include <cstdio>
#include <memory>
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

/// An output stream: standard output for "-", a device, pipe or already open descriptor
/// (/dev/stdout, /dev/fd/N) written in place, else a temporary file in the named file's folder
/// that Commit puts into place. On Linux the temporary file has no name until Commit (where
/// the file system allows it), so that the system drops it however the process ends; on
/// Windows it is marked to be deleted on close. Destroyed without Commit, it removes the
/// temporary file, so a failed run leaves neither half a file nor a damaged old one. The
/// folder and the name are checked when it is made, before anything is written. On Linux a
/// replaced file keeps its permission bits and a new one gets those of a plain create under
/// the umask. `role` names the argument in messages ("OUTPUT", "--preview").
class OutputFile {
public:
    explicit OutputFile(const std::string& path, const std::string& role = "OUTPUT");
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_; }
    /// The most to hand the stream at once: what a pipe holds, else the stream's buffer.
    std::size_t PieceSize() const { return piece_; }
    void Write(const void* data, std::size_t size);
    /// Finish, then put the temporary file into place. With `ends_run`, the run has succeeded
    /// once it is in place: a stop signal that comes after it no longer turns the exit into a
    /// failure.
    void Commit(bool ends_run = false);
    /// Flushes and closes; after it only the rename is left. Throws on a write error.
    void Finish();

    /// Commits both or neither: both are finished first, then `first` is renamed and, should
    /// renaming `second` fail, put back as it was before.
    static void CommitBoth(OutputFile& first, OutputFile& second, bool ends_run = false);

private:
    void Rename();
    /// Keeps the file being replaced under another name, so that Restore can bring it back.
    void KeepOld();
    /// Undoes Rename as far as it can; says what became of the file.
    std::string Restore();
    void DropOld();
    /// Closes and removes the temporary file of a run that is not committed.
    void DiscardTemp();
    void Buffer();

    std::FILE* file_ = nullptr;
    std::size_t piece_ = 0;
    std::unique_ptr<char[]> buffer_;  ///< the stream's buffer while this object has the stream
    std::string path_;   ///< where the result goes: the target of a symbolic link
    std::string shown_;  ///< the name as given, for messages; with its role unless OUTPUT
    std::string temp_path_;
    std::string old_path_;  ///< the replaced file, kept by KeepOld
    bool had_old_ = false;  ///< a file stood at path_ before the rename
    bool finished_ = false;
    bool committed_ = false;
    bool direct_ = false;  ///< a device, pipe or open descriptor, written in place
    int slot_ = -1;        ///< where a signal finds the temporary file to remove
    bool unnamed_ = false;  ///< Linux: a file in the folder with no name until Rename
    int link_fd_ = -1;      ///< Linux: the unnamed file, open from Finish to Rename
};

/// Makes faults in the middle of a run end with a message rather than a silent death. A closed
/// output pipe and a file size limit (SIGPIPE, SIGXFSZ) come back from write as errors. On
/// SIGINT, SIGTERM, SIGHUP or any other signal that would end the program (SIGQUIT, SIGUSR1,
/// SIGALRM, ...) the temporary output files are removed, so each OUTPUT stays as it was, and
/// the program exits with 128 + the signal; once the run's outputs are in place such a signal
/// ends it with 0. On a crash (SIGSEGV, SIGABRT, ...) the files are removed and the program
/// dies of the signal as it would have, unless another handler (a sanitizer's) was there
/// first. A signal the caller ignores (nohup, a background job) stays ignored.
void InstallSignalHandlers();

/// Writes `size` bytes no more than `piece` at a time (0: at once), so that a buffered stream
/// passes them on in writes of its buffer's size; false on a write error.
bool WriteInPieces(std::FILE* file, const void* data, std::size_t size, std::size_t piece);

/// "cannot write NAME: REASON", from errno, with a word on what a closed pipe means.
std::string WriteError(const std::string& name);

/// A path from the command line; "-" stands for the standard stream `stream` (0 or 1).
struct PathArg {
    std::string path;
    int stream;
};

/// True when both name one file: the same device and inode (on Windows, volume and file
/// index), or, for a file still to be created, the same path once symbolic links are followed. Character devices (terminals,
/// /dev/null) keep nothing written to them and never count as one file, nor does a socket read
/// as the one and written as the other.
bool SameFile(const PathArg& a, const PathArg& b);

/// Run first: a standard stream the caller closed (`<&-`; on Windows, a standard handle left
/// out) is pointed at the null device, so that no file the program opens later takes its
/// number, and remembered as closed.
void GuardStandardStreams();

/// True when standard stream 0, 1 or 2 was closed when the program started.
bool StandardStreamClosed(int fd);

/// Bytes taken from a file, fit to echo in a message: printable ASCII as it is, everything
/// else (CR, escape codes, bytes above 127) as \r, \n, \t or \xNN; at most `limit` bytes
/// shown, then "...".
std::string Printable(const std::string& bytes, std::size_t limit = 40);

/// True when standard error is a terminal.
bool StderrIsTerminal();

/// Whether to read the input as a PNG: its name ends in .png (in any case), or its first byte
/// is the signature's. The byte is peeked, so a Y4M stream is still whole for its reader.
bool InputIsPng(std::FILE* in, const std::string& path);

}  // namespace tav
