#pragma once
#include "platform/platform.h"

class PosixTextFiles final : public platform::TextFiles {
public:
    std::optional<platform::FileFailure> write(const std::string& name,
                                               const std::vector<std::string>& chunks) override;
};
