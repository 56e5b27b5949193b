#pragma once
// The texts of the error box.

#include <string>

#include "common/file_failure.h"

namespace core {

// The message for a failed file operation: "File not found", "Invalid filename",
// "Too many open files", "File access denied", or "I/O error <code>".
std::string fileFailureMessage(const common::FileFailure& failure);

// The error box's text: the message with a full stop appended when its last character
// sorts after "." (so a message already ending in punctuation is left alone).
std::string errorBoxText(const std::string& message);

}  // namespace core
