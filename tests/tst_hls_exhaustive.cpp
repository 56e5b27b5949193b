// rgbToHls divides in double precision. This compares it, for every one of the 16,777,216
// colours, with the same formulas evaluated as exact fractions of integers.

#include <QtTest>
#include <algorithm>

#include "colour/notations.h"

namespace {

struct Rounded {
    int value;
    bool tie;  // the quotient lay exactly halfway between two integers
};

// numerator / denominator to the nearest integer, halves to the even one; denominator > 0.
Rounded roundedQuotient(int numerator, int denominator) {
    int quotient = numerator / denominator;
    int remainder = numerator % denominator;
    if (remainder < 0) {  // make the quotient the floor
        remainder += denominator;
        --quotient;
    }
    if (2 * remainder < denominator) return {quotient, false};
    if (2 * remainder > denominator) return {quotient + 1, false};
    return {quotient % 2 == 0 ? quotient : quotient + 1, true};
}

// Lightness and saturation depend only on the largest and smallest channel.
struct LightnessAndSaturation {
    Rounded lightness;
    Rounded saturation;
};

LightnessAndSaturation exactLightnessAndSaturation(int mx, int mn) {
    // ((mx + mn) * 240 + 255) / 510
    const Rounded lightness = roundedQuotient((mx + mn) * 240 + 255, 510);
    if (mx == mn) return {lightness, {0, false}};
    const int diff = mx - mn;
    const int d = lightness.value <= 120 ? mx + mn : 510 - mx - mn;
    // (diff * 240 + d / 2) / d, with numerator and denominator doubled to stay whole
    return {lightness, roundedQuotient(2 * diff * 240 + d, 2 * d)};
}

struct ExactHls {
    colour::Hls hls;
    bool hueTie = false;
    bool lightnessTie = false;
    bool saturationTie = false;
};

ExactHls exactHls(int r, int g, int b, const LightnessAndSaturation& ls) {
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    ExactHls out;
    out.lightnessTie = ls.lightness.tie;
    out.saturationTie = ls.saturation.tie;
    int hue = 160;
    if (mx != mn) {
        const int diff = mx - mn;
        // Each delta ((mx - c) * 40 + diff / 2) / diff, as a numerator over 2 * diff.
        const int denominator = 2 * diff;
        const auto delta = [&](int c) { return 80 * (mx - c) + diff; };
        int numerator;
        if (r == mx) {
            numerator = delta(b) - delta(g);
        } else if (g == mx) {
            numerator = 80 * denominator + delta(r) - delta(b);
        } else {
            numerator = 160 * denominator + delta(g) - delta(r);
        }
        const Rounded h = roundedQuotient(numerator, denominator);
        out.hueTie = h.tie;
        hue = h.value;
        if (hue < 0) hue += 240;
        if (hue > 240) hue -= 240;
    }
    out.hls = {hue, std::clamp(ls.lightness.value, 0, 240),
               std::clamp(ls.saturation.value, 0, 240)};
    return out;
}

QString describe(int r, int g, int b, const colour::Hls& hls) {
    return QStringLiteral("%1, %2, %3 -> %4, %5, %6")
        .arg(r)
        .arg(g)
        .arg(b)
        .arg(hls.hue)
        .arg(hls.lightness)
        .arg(hls.saturation);
}

}  // namespace

class TestHlsExhaustive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesExactFractions();
};

void TestHlsExhaustive::matchesExactFractions() {
    static LightnessAndSaturation table[256][256];
    for (int mx = 0; mx < 256; ++mx) {
        for (int mn = 0; mn <= mx; ++mn) table[mx][mn] = exactLightnessAndSaturation(mx, mn);
    }

    long mismatches = 0;
    QString firstMismatch;
    long hueTies = 0;
    long lightnessTies = 0;
    long saturationTies = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            const int mxRg = std::max(r, g);
            const int mnRg = std::min(r, g);
            for (int b = 0; b < 256; ++b) {
                const ExactHls exact =
                    exactHls(r, g, b, table[std::max(mxRg, b)][std::min(mnRg, b)]);
                hueTies += exact.hueTie;
                lightnessTies += exact.lightnessTie;
                saturationTies += exact.saturationTie;

                const colour::Hls hls =
                    colour::rgbToHls({std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
                if (hls != exact.hls) {
                    if (mismatches == 0) {
                        firstMismatch = describe(r, g, b, hls) + QStringLiteral(", exactly ") +
                                        describe(r, g, b, exact.hls);
                    }
                    ++mismatches;
                }
            }
        }
    }
    QCOMPARE(firstMismatch, QString());
    QCOMPARE(mismatches, 0L);

    // The exact evaluation meets the known number of halfway cases, so its tie rule is
    // really exercised.
    QCOMPARE(hueTies, 147456L);
    QCOMPARE(lightnessTies, 989056L);
    QCOMPARE(saturationTies, 1241988L);
}

QTEST_APPLESS_MAIN(TestHlsExhaustive)
#include "tst_hls_exhaustive.moc"
