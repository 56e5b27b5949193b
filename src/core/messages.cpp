#include "core/messages.h"

namespace core {

std::string fileFailureMessage(const common::FileFailure& failure) {
    using Kind = common::FileFailure::Kind;
    switch (failure.kind) {
        case Kind::NotFound:
            return "File not found";
        case Kind::InvalidName:
            return "Invalid filename";
        case Kind::TooManyOpenFiles:
            return "Too many open files";
        case Kind::AccessDenied:
            return "File access denied";
        case Kind::Other:
            break;
    }
    return "I/O error " + std::to_string(failure.code);
}

std::string errorBoxText(const std::string& message) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 letters, above '.' where char is signed.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace core
