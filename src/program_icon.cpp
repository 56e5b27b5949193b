/*
 * Registers one square PNG resource per size, from which Qt picks when drawing.
 */
#include "program_icon.h"

#include <QString>

QIcon programIcon() {
    QIcon icon;
    for (const int side : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/org.kolorica.Kolorica-%1.png").arg(side),
                     QSize(side, side));
    return icon;
}
