#pragma once
// What this process writes on stderr while a test runs, for the program's own lines: the
// descriptor goes to a file meanwhile, and what was caught is written on to the real stderr
// at the end.

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/log_tail.h"

namespace e2e {

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/kolorica-stderr-XXXXXX";
        file_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (file_ < 0) return;
        ::unlink(name.c_str());
        saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        ::dup2(file_, 2);
    }
    ~StderrCapture() {
        if (file_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        const std::string caught = logTail(file_, 1 << 20);
        if (!caught.empty()) (void)!::write(2, caught.data(), caught.size());
        ::close(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The lines "kolorica: ..." caught so far.
    QStringList lines() const {
        QStringList found;
        if (file_ < 0) return found;
        for (const QString& line : QString::fromStdString(logTail(file_, 1 << 20)).split('\n'))
            if (line.startsWith(QLatin1String("kolorica: "))) found << line;
        return found;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace e2e
