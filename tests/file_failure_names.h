#pragma once
// The name of a file failure's kind, for test messages that read plainly.

#include "common/file_failure.h"

inline const char* fileFailureKindName(common::FileFailure::Kind kind) {
    using Kind = common::FileFailure::Kind;
    switch (kind) {
        case Kind::NotFound:
            return "NotFound";
        case Kind::InvalidName:
            return "InvalidName";
        case Kind::TooManyOpenFiles:
            return "TooManyOpenFiles";
        case Kind::AccessDenied:
            return "AccessDenied";
        case Kind::Other:
            return "Other";
    }
    return "?";
}
