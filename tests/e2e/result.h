#pragma once
// Outcomes of the harness: constructors throw Error, checks that a test asserts on return
// Result, so that a Qt test can show the reason with QVERIFY2(r, r.message.c_str()).

#include <stdexcept>
#include <string>
#include <utility>

namespace e2e {

// The harness could not do what was asked (no X server, missing extension, ...).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Result {
    bool ok = false;
    std::string message;  // empty when ok

    static Result success() { return {true, {}}; }
    static Result failure(std::string why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

}  // namespace e2e
