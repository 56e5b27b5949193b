#pragma once
// Why a file could not be written, in portable terms: what the text-file backends report
// and what the error box's messages are made from.

namespace core {

struct FileFailure {
    enum class Kind { NotFound, InvalidName, TooManyOpenFiles, AccessDenied, Other };
    Kind kind = Kind::Other;
    int code = 0;  // errno, or GetLastError on Windows
    friend bool operator==(const FileFailure&, const FileFailure&) = default;
};

}  // namespace core
