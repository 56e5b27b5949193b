#pragma once
// Finding a window's controls by their object names in tests.

#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// The control of that name and type, or the test run stops: a renamed control is a fault.
template <typename T = QWidget>
T* control(const QObject* window, const char* name) {
    T* w = window->findChild<T*>(QLatin1String(name));
    if (!w) qFatal("no control %s", name);
    return w;
}

template <typename T = QWidget>
T* control(const QObject* window, const QString& name) {
    T* w = window->findChild<T*>(name);
    if (!w) qFatal("no control %s", qPrintable(name));
    return w;
}
