#pragma once
// Why a file could not be written, in portable terms: what the text-file backends report
// and what the error box's messages are made from. A plain value that the pure rules and
// the platform seam both speak; it includes nothing.

namespace common {

struct FileFailure {
    enum class Kind { NotFound, InvalidName, TooManyOpenFiles, AccessDenied, Other };
    Kind kind = Kind::Other;
    int code = 0;  // errno, or GetLastError on Windows
    friend bool operator==(const FileFailure&, const FileFailure&) = default;
};

}  // namespace common
