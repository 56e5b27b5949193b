/*
 * Turns the values compared in the Win32 tests into text for failure messages. Strings and name
 * lists go through bytes() before the comparison, while Qt Test picks the toString specialisations
 * by type. Each of those returns an array made by qstrdup, which the caller frees with delete[].
 * They must be declared before the first comparison of their type.
 */
#pragma once
// How Qt Test shows the Win32 tests' values when a comparison fails. Texts are compared as
// QByteArray (bytes()), which Qt Test shows with every byte beyond ASCII escaped.

#include <QByteArray>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "../file_failure_names.h"
#include "platform/platform.h"

inline QByteArray bytes(const std::string& text) { return QByteArray::fromStdString(text); }
// Names in order, joined by " | ".
inline QByteArray bytes(const std::vector<std::string>& names) {
    QByteArray joined;
    // An empty result marks the first name, which gets no separator: "a" and "b" give "a | b".
    for (const std::string& name : names) joined += (joined.isEmpty() ? "" : " | ") + bytes(name);
    return joined;
}

namespace QTest {

template <>
inline char* toString(const platform::InputKind& kind) {
    switch (kind) {
        case platform::InputKind::PointerMoved:
            return qstrdup("PointerMoved");
        case platform::InputKind::LeftPress:
            return qstrdup("LeftPress");
        case platform::InputKind::RightPress:
            return qstrdup("RightPress");
        case platform::InputKind::Other:
            return qstrdup("Other");
        default:
            // A value without a name here still shows as its number.
            return qstrdup(QByteArray::number(static_cast<int>(kind)));
    }
}
template <>
inline char* toString(const std::vector<platform::InputKind>& kinds) {
    QByteArray text = "{";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        char* one = toString(kinds[i]);
        text += (i ? ", " : "") + QByteArray(one);
        // The text holds its own copy, so the array from toString is freed here.
        delete[] one;
    }
    return qstrdup(text + "}");
}
template <>
inline char* toString(const platform::FileFailure& failure) {
    return qstrdup(QByteArray(fileFailureKindName(failure.kind)) + " " +
                   QByteArray::number(failure.code));
}
template <>
inline char* toString(const std::optional<platform::FileFailure>& failure) {
    // Reuses the specialisation above, so its array passes straight on to the caller.
    return failure ? toString(*failure) : qstrdup("nothing");
}
template <>
inline char* toString(const std::optional<platform::Point>& point) {
    if (!point) return qstrdup("nothing");
    return qstrdup("(" + QByteArray::number(point->x) + ", " + QByteArray::number(point->y) + ")");
}

}  // namespace QTest
