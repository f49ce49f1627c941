// The failures a user sees as a message: every room of the program throws them, and the
// program's entry turns them into its exit status.
#pragma once

#include <stdexcept>

namespace tav {

/// A user-facing failure: bad input, a bad option, an I/O error. Its text is the whole message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A command line that cannot work whatever the files hold: a bad option value, an unknown
/// command, an empty file name, two arguments naming one file. Exits with status 2.
class UsageError : public Error {
public:
    using Error::Error;
};

}  // namespace tav
