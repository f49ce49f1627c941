// The output files' commit, the pieces written, the texts of messages and the kind of input:
// alike on every build; the system calls behind them are in io.cpp and io_win.cpp.
#include "cli/io/io_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/error.h"
#include "cli/io/io.h"

namespace tav {

namespace {

// Takes an output from buffered writes to its final name: Write hands pieces to the stream, Finish
// flushes it, and Rename puts the result in place while stop events are held. This guard ties the
// hold to a scope, so a rename that throws still releases it. CommitBoth also calls KeepOld before
// the first rename, so that Restore can undo it when the second fails.
class StopEventsHeld {
public:
    StopEventsHeld() { HoldStopEvents(); }
    ~StopEventsHeld() { ReleaseStopEvents(); }
    StopEventsHeld(const StopEventsHeld&) = delete;
    StopEventsHeld& operator=(const StopEventsHeld&) = delete;
};

}  // namespace

// The buffer is given, not sized: without one, the C library picks its own (4 KB for a pipe)
// and writes around it anything larger in one go.
void OutputFile::Buffer() {
    // Set first, as it sizes both the allocation and setvbuf; WritePiece stays within
    // kStreamBuffer, so the static array is large enough too.
    piece_ = WritePiece(file_);
    char* buffer = nullptr;
    if (file_ == stdout) {
        // Standard output outlives this object, and so must its buffer: it is flushed at exit.
        static char stdout_buffer[kStreamBuffer];
        buffer = stdout_buffer;
    } else {
        buffer_.reset(new char[piece_]);
        buffer = buffer_.get();
    }
    std::setvbuf(file_, buffer, _IOFBF, piece_);
}

// The stream's buffer is a member, freed only after this body ends, so the flushes and closes here
// can still use it.
OutputFile::~OutputFile() {
    if (direct_) {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        return;
    }
    // Neither direct nor temporary leaves standard output, which is flushed but not closed.
    if (temp_path_.empty() && !unnamed_) {
        if (file_ != nullptr) {
            std::fflush(file_);
        }
        return;
    }
    if (!committed_) {
        DiscardTemp();
    }
    DropOld();
    DisarmTempSlot(slot_);
}

void OutputFile::Write(const void* data, std::size_t size) {
    if (!WriteInPieces(file_, data, size, piece_)) {
        throw Error(WriteError(shown_));
    }
}

void OutputFile::Commit(bool ends_run) {
    Finish();
    // Taken after Finish, so a slow flush can still be interrupted; it lasts past
    // MarkRunSucceeded, which must be called with events held.
    const StopEventsHeld held;
    Rename();
    if (ends_run) {
        MarkRunSucceeded();
    }
}

std::string OutputFile::Restore() {
    if (!had_old_) {
        RemoveFile(path_);
        return "so " + shown_ + " was not written either";
    }
    if (!old_path_.empty() && RenameOver(old_path_, path_)) {
        old_path_.clear();
        return shown_ + " left as it was";
    }
    if (!old_path_.empty()) {
        const std::string kept = old_path_;
        // Forgotten so that DropOld, which the destructor also runs, does not delete the kept
        // copy.
        old_path_.clear();
        return shown_ + " is new; the old one is kept as " + kept;
    }
    // Reached when a file stood there but KeepOld could not give it a second name.
    return shown_ + " was replaced all the same";
}

void OutputFile::DropOld() {
    if (!old_path_.empty()) {
        RemoveFile(old_path_);
        old_path_.clear();
    }
}

void OutputFile::CommitBoth(OutputFile& first, OutputFile& second, bool ends_run) {
    first.Finish();
    second.Finish();
    const StopEventsHeld held;
    first.KeepOld();
    try {
        first.Rename();
    } catch (...) {
        first.DropOld();
        throw;
    }
    try {
        second.Rename();
    } catch (const Error& e) {
        // The rethrown message joins the second file's failure with what became of the first.
        throw Error(std::string(e.what()) + "; " + first.Restore());
    }
    first.DropOld();
    if (ends_run) {
        MarkRunSucceeded();
    }
}

bool WriteInPieces(std::FILE* file, const void* data, std::size_t size, std::size_t piece) {
    const auto* p = static_cast<const char*>(data);
    // With size 10 and piece 4 the writes are 4, 4 and 2 bytes; with piece 0, one of 10. Size 0
    // writes nothing and succeeds.
    const std::size_t step = piece != 0 ? piece : size;
    while (size != 0) {
        const std::size_t n = std::min(size, step);
        if (std::fwrite(p, 1, n, file) != n) {
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

std::string WriteErrorText(const std::string& name, int err, bool reader_gone) {
    if (reader_gone) {
        return "cannot write " + name + ": " + std::strerror(EPIPE) + " (the program reading it quit before the end)";
    }
    return "cannot write " + name + ": " + std::strerror(err);
}

std::string Printable(const std::string& bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Unsigned, so that bytes above 127 do not turn negative and index outside the hex table:
        // 0x1b gives digits 1 and b.
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            // Doubled, so that a backslash in the input cannot pass for an escape made here.
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    const char hex[] = "0123456789abcdef";
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
        }
    }
    // The limit counts input bytes, not the characters they expand to.
    return bytes.size() > limit ? out + "..." : out;
}

bool InputIsPng(std::FILE* in, const std::string& path) {
    const std::string tail = ".png";
    if (path.size() >= tail.size()) {
        std::string end = path.substr(path.size() - tail.size());
        std::transform(end.begin(), end.end(), end.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        if (end == tail) {
            return true;
        }
    }
    const int c = std::getc(in);
    if (c == EOF) {
        return false;
    }
    // Empty input has returned by now; one pushed-back byte is what the C library guarantees, so
    // no more is peeked.
    std::ungetc(c, in);
    return c == 0x89;
}

}  // namespace tav
