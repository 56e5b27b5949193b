#include "platform/win32/win32_files.h"

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <cstddef>

namespace platform::win32 {

namespace {

using Kind = FileFailure::Kind;

// Writes all of data, returning the error code of a failure.
std::optional<DWORD> writeAll(HANDLE file, const std::string& data) {
    constexpr std::size_t kLargestPiece = std::size_t{1} << 30;  // fits WriteFile's DWORD
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const auto piece = static_cast<DWORD>(std::min(left, kLargestPiece));
        DWORD written = 0;
        if (!WriteFile(file, next, piece, &written, nullptr)) return GetLastError();
        if (written == 0) return DWORD{ERROR_DISK_FULL};  // no progress and no error
        next += written;
        left -= written;
    }
    return std::nullopt;
}

}  // namespace

FileFailure fileFailureOf(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return {Kind::NotFound, 2};
        case ERROR_PATH_NOT_FOUND:
            return {Kind::InvalidName, 3};
        case ERROR_TOO_MANY_OPEN_FILES:
            return {Kind::TooManyOpenFiles, 4};
        case ERROR_ACCESS_DENIED:
            return {Kind::AccessDenied, 5};
        default:
            return {Kind::Other, static_cast<int>(code)};
    }
}

bool isPlainFileName(const std::string& name) {
    // A NUL would end the name early: CreateFileA would create a shorter one.
    if (name.find_first_of(std::string("\\/:\0", 4)) != std::string::npos) return false;
    return name.find_first_not_of(". ") != std::string::npos;
}

std::optional<FileFailure> Win32TextFiles::write(const std::string& name,
                                                 const std::vector<std::string>& chunks) {
    if (!isPlainFileName(name)) return FileFailure{Kind::InvalidName, ERROR_PATH_NOT_FOUND};

    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fileFailureOf(GetLastError());

    std::optional<FileFailure> failure;
    for (const std::string& chunk : chunks) {
        if (const auto code = writeAll(file, chunk)) {
            failure = fileFailureOf(*code);
            break;
        }
    }
    // Closed also after a failed write; the part written stays in the file.
    if (!CloseHandle(file) && !failure) failure = fileFailureOf(GetLastError());
    return failure;
}

}  // namespace platform::win32
