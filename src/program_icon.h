#pragma once
// The program's icon, for its windows.

#include <QIcon>

// The icon at 16 (drawn for that size), 32, 48, 64 and 128 pixels.
QIcon programIcon();
