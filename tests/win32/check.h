/*
 * Runs named cases one after another and reports their failures as text. A Suite gives each case a
 * fresh Context, in which CHECK and CHECK_EQ record what went wrong; both return the outcome
 * instead of leaving the case, so a body that cannot go on has to return by itself. The describe
 * overloads turn the two sides of a failed comparison into text. Before each case the suite notes
 * its name and the counts so far in progress, so that a crash handler can still finish the report.
 */
#pragma once
// A small assertion runner for the Win32 test program, which is built without Qt: one line
// per case, then "N passed, N failed".

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../file_failure_names.h"
#include "platform/platform.h"

namespace check {

// Quotes the text and escapes what a console might not show: the bytes 61 0A FF come out as
// "a\n\xFF".
inline std::string describe(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (const char c : text) {
        // Plain char may be signed; the byte FF would then be -1 and print as more than two hex
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r')
            out << "\\r";
        else if (byte == '\n')
            out << "\\n";
        else if (byte == '"' || byte == '\\')
            out << '\\' << c;
        else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out << escaped;
        } else
            out << c;
    }
    out << '"';
    return out.str();
}
// Needed for literals: without it a pointer would convert to bool sooner than to std::string, and
// a text would be printed as true.
inline std::string describe(const char* text) { return describe(std::string(text)); }
inline std::string describe(bool value) { return value ? "true" : "false"; }
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
std::string describe(Number value) {
    return std::to_string(value);
}
inline std::string describe(platform::InputKind kind) {
    switch (kind) {
        case platform::InputKind::PointerMoved:
            return "PointerMoved";
        case platform::InputKind::LeftPress:
            return "LeftPress";
        case platform::InputKind::RightPress:
            return "RightPress";
        case platform::InputKind::Other:
            return "Other";
    }
    // Reached by a value outside the enumerators.
    return "?";
}
inline std::string describe(platform::FileFailure::Kind kind) { return fileFailureKindName(kind); }
inline std::string describe(const platform::FileFailure& failure) {
    return describe(failure.kind) + " " + std::to_string(failure.code);
}
inline std::string describe(const platform::Point& point) {
    std::ostringstream out;
    out << '(' << point.x << ", " << point.y << ')';
    return out.str();
}
template <typename T>
std::string describe(const std::optional<T>& value) {
    // A text with the value "nothing" is printed in quotes, so it differs from an empty optional.
    return value ? describe(*value) : "nothing";
}
template <typename T>
std::string describe(const std::vector<T>& values) {
    std::string text = "{";
    // The separator precedes every element but the first: {1, 2}, and {} for an empty vector.
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + describe(values[i]);
    return text + "}";
}

// The failures of one case. A data-driven case names its row, which prefixes each failure.
class Context {
public:
    // The label stays in force until the next call, so a loop over rows sets it at the start of
    // each round.
    void row(std::string label) { row_ = std::move(label); }
    void fail(const std::string& what, int line) {
        failures_.push_back("line " + std::to_string(line) +
                            (row_.empty() ? "" : " [" + row_ + "]") + ": " + what);
    }
    bool check(bool ok, const char* expression, int line) {
        if (!ok) fail(expression, line);
        return ok;
    }
    template <typename Actual, typename Expected>
    bool equal(const Actual& actual, const Expected& expected, const char* expression, int line) {
        // The two types may differ, but they need a common == and a describe for each, even if the
        // comparison never fails.
        const bool ok = actual == expected;
        if (!ok)
            fail(std::string(expression) + " is " + describe(actual) + ", expected " +
                     describe(expected),
                 line);
        return ok;
    }
    const std::vector<std::string>& failures() const { return failures_; }

private:
    std::string row_;
    std::vector<std::string> failures_;
};

// Macros, so that the failure carries the expression as written and the caller's line. The cast
// also accepts types whose conversion to bool is explicit.
#define CHECK(t, condition) (t).check(static_cast<bool>(condition), #condition, __LINE__)
#define CHECK_EQ(t, actual, expected) (t).equal((actual), (expected), #actual, __LINE__)

// Where a run stands, for a crash handler to finish the report with.
struct Progress {
    // Points into the name held by the suite's case; null when no case is running.
    const char* currentCase = nullptr;
    int passed = 0;
    int failed = 0;
};
inline Progress progress;

inline void printSummary(int passed, int failed) {
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
}

class Suite {
public:
    void add(std::string name, std::function<void(Context&)> run) {
        cases_.push_back({std::move(name), std::move(run)});
    }
    // Runs every case in order; returns the process's exit code.
    int run() const {
        int passed = 0;
        int failed = 0;
        for (const auto& [name, body] : cases_) {
            // Set before the body runs, so the counts cover finished cases: after one pass and one
            // failure, a crash in the third case finds 1 and 1.
            progress = {name.c_str(), passed, failed};
            Context context;
            try {
                body(context);
            } catch (const std::exception& error) {
                context.fail(std::string("threw ") + error.what(), 0);
            } catch (...) {
                context.fail("threw", 0);
            }
            // A case that records no failure passes, even if it checked nothing.
            const bool ok = context.failures().empty();
            std::printf("%s %s\n", ok ? "PASS" : "FAIL", name.c_str());
            for (const auto& failure : context.failures()) std::printf("    %s\n", failure.c_str());
            // Flushed after each case, so that a later crash does not lose the lines already
            // printed.
            std::fflush(stdout);
            (ok ? passed : failed) += 1;
        }
        progress = {nullptr, passed, failed};
        printSummary(passed, failed);
        return failed == 0 ? 0 : 1;
    }

private:
    struct Case {
        std::string name;
        std::function<void(Context&)> run;
    };
    std::vector<Case> cases_;
};

}  // namespace check
