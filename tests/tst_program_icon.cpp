// The program's icon: every size there, and the small drawing legible at 16 pixels.

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QtTest>

#include "program_icon.h"

class TestProgramIcon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySize_data();
    void everySize();
    void crossAt16Pixels();
};

void TestProgramIcon::everySize_data() {
    QTest::addColumn<int>("side");
    for (const int side : {16, 32, 48, 64, 128}) QTest::addRow("%d", side) << side;
}

void TestProgramIcon::everySize() {
    QFETCH(int, side);
    const QIcon icon = programIcon();
    QVERIFY(icon.availableSizes().contains(QSize(side, side)));
    const QImage image = icon.pixmap(QSize(side, side)).toImage();
    QCOMPARE(image.size(), QSize(side, side));
    // Opaque inside, not an empty picture.
    QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
}

// The lens's cross keeps dark pixels at its centre and on each arm, on the lens's light face.
void TestProgramIcon::crossAt16Pixels() {
    const QImage image =
        programIcon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 80; };
    const auto light = [&](int x, int y) { return qGray(image.pixel(x, y)) > 200; };
    for (const QPoint p : {QPoint(7, 7), QPoint(7, 5), QPoint(7, 9), QPoint(5, 7), QPoint(9, 7)})
        QVERIFY2(dark(p.x(), p.y()), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    for (const QPoint p : {QPoint(5, 5), QPoint(9, 5), QPoint(5, 9), QPoint(9, 9)})
        QVERIFY2(light(p.x(), p.y()), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

QTEST_MAIN(TestProgramIcon)
#include "tst_program_icon.moc"
