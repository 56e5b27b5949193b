#include "platform/win32/win32_files.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "platform/win32/windows_api.h"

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

std::optional<std::string> toAnsiCodePage(const std::string& utf8) {
    if (utf8.empty() || GetACP() == CP_UTF8) return utf8;
    if (utf8.size() > INT_MAX / 2) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return std::nullopt;
    }
    // Bytes that are not UTF-8 become U+FFFD, which no ANSI code page holds.
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (wideLength == 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            wideLength) == 0)
        return std::nullopt;
    // No best fit: a character the code page lacks is "?", never a look-alike ("é" as "e"),
    // as on POSIX.
    constexpr DWORD kFlags = WC_NO_BEST_FIT_CHARS;
    const int length =
        WideCharToMultiByte(CP_ACP, kFlags, wide.data(), wideLength, nullptr, 0, "?", nullptr);
    if (length == 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, kFlags, wide.data(), wideLength, out.data(), length, "?",
                            nullptr) == 0)
        return std::nullopt;
    return out;
}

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
    const std::optional<std::string> ansiName = toAnsiCodePage(name);
    if (!ansiName) return fileFailureOf(GetLastError());
    if (!isPlainFileName(*ansiName)) return FileFailure{Kind::InvalidName, ERROR_PATH_NOT_FOUND};

    HANDLE file = CreateFileA(ansiName->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fileFailureOf(GetLastError());

    std::optional<FileFailure> failure;
    for (const std::string& chunk : chunks) {
        const std::optional<std::string> bytes = toAnsiCodePage(chunk);
        if (!bytes) {
            failure = fileFailureOf(GetLastError());
            break;
        }
        if (const auto code = writeAll(file, *bytes)) {
            failure = fileFailureOf(*code);
            break;
        }
    }
    // Closed also after a failed write; the part written stays in the file.
    if (!CloseHandle(file) && !failure) failure = fileFailureOf(GetLastError());
    return failure;
}

}  // namespace platform::win32
