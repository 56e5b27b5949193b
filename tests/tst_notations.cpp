// The HLS, CMYK, hexadecimal and name notations: tables of known colours, and properties that
// must hold for every colour of the cube.

#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "colour/notations.h"

using colour::Rgb;

namespace {

// Checks the colour conversions declared in colour/notations.h in two ways: tables of known
// colours with expected results, and sweeps of the whole RGB cube against rules that hold for each
// colour. A table test gets its channels through addRgbColumns and rgbFromData, so these two must
// agree on column names, types and order. A sweep hands firstFailure a check and compares the
// returned text with an empty string, so one broken colour is reported instead of millions.
// kNamedColours serves both ways: it supplies rows for colourName and the complete set of names
// the sweep may find.
Rgb rgb(int red, int green, int blue) {
    // The casts keep the low 8 bits, so callers must pass 0 to 255; 256 would silently become 0.
    // Without them the braces would reject the narrowing from int.
    return {std::uint8_t(red), std::uint8_t(green), std::uint8_t(blue)};
}

// Gives decimal channels, such as "255, 128, 0". Besides failure messages, colourNameOfEveryColour
// uses this text on both sides of its comparison.
QString describe(Rgb c) { return QStringLiteral("%1, %2, %3").arg(c.red).arg(c.green).arg(c.blue); }

// Runs check on every colour of the cube. check returns nullptr when the colour passes, or
// the fact it breaks; the result names the first failure, or is empty when all pass.
template <class Check>
QString firstFailure(Check check) {
    // The counters are int because an 8-bit counter would wrap from 255 to 0 and never end the
    // loop. Blue runs fastest, so the colour reported is the failing one with the lowest red, then
    // green, then blue. A full sweep calls check 16,777,216 times, so checks must stay cheap.
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const Rgb c = rgb(r, g, b);
                if (const char* fact = check(c)) {
                    return QStringLiteral("%1 fails for %2").arg(QLatin1String(fact), describe(c));
                }
            }
        }
    }
    return {};
}

// Call this before adding other columns: a row streams its values in column order, so red, green
// and blue come first in each row.
void addRgbColumns() {
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
}

// QFETCH finds the columns by name and needs their exact type, so this works only inside a test
// whose data function called addRgbColumns.
Rgb rgbFromData() {
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    return rgb(red, green, blue);
}

// The channels are int so that they stream straight into the int columns of a test table.
struct Named {
    const char* identifier;
    int red, green, blue;
};

// The named colours, in table order.
constexpr Named kNamedColours[] = {
    {"clBlack", 0, 0, 0},       {"clMaroon", 128, 0, 0},         {"clGreen", 0, 128, 0},
    {"clOlive", 128, 128, 0},   {"clNavy", 0, 0, 128},           {"clPurple", 128, 0, 128},
    {"clTeal", 0, 128, 128},    {"clGray", 128, 128, 128},       {"clSilver", 192, 192, 192},
    {"clRed", 255, 0, 0},       {"clLime", 0, 255, 0},           {"clYellow", 255, 255, 0},
    {"clBlue", 0, 0, 255},      {"clFuchsia", 255, 0, 255},      {"clAqua", 0, 255, 255},
    {"clWhite", 255, 255, 255}, {"clMoneyGreen", 192, 220, 192}, {"clSkyBlue", 166, 202, 240},
    {"clCream", 255, 251, 240}, {"clMedGray", 160, 160, 164},
};

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestNotations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rgbToHls_data();
    void rgbToHls();
    void hlsOfGreys();
    void hlsRangesAndSymmetries();

    void rgbToCmyk_data();
    void rgbToCmyk();
    void cmykProperties();

    void hexText_data();
    void hexText();
    void hexTextOfEveryColour();
    void webHexText_data();
    void webHexText();
    void webHexTextOfEveryColour();
    void webHexTextRefuses_data();
    void webHexTextRefuses();

    void colourName_data();
    void colourName();
    void colourNameOfEveryColour();
};

void TestNotations::rgbToHls_data() {
    addRgbColumns();
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("lightness");
    QTest::addColumn<int>("saturation");

    struct Row {
        const char* name;
        int r, g, b, h, l, s;
    };
    // With mx and mn the largest and smallest channel and D = mx - mn, the rows fit L = 240 * (mx
    // + mn) / 510 + 0.5 and S = 240 * D / (mx + mn) + 0.5, the divisor being 510 - mx - mn once mx
    // + mn passes 255. Hue is 0, 80 or 160 for red, green or blue as maximum, plus 40 *
    // (difference of the other two) / D. Halves round to even: 16, 0, 1 gives hue 40 * (0 - 1) /
    // 16 = -2.5, which rounds to -2 and wraps to 238.
    const Row rows[] = {
        {"black", 0, 0, 0, 160, 0, 0},          // L 0.5 rounds to 0
        {"white", 255, 255, 255, 160, 240, 0},  // L 240.5 rounds to 240
        {"grey 127", 127, 127, 127, 160, 120, 0},
        {"grey 128 (L not 120)", 128, 128, 128, 160, 121, 0},
        {"silver", 192, 192, 192, 160, 181, 0},
        {"red (L 120.5 -> 120)", 255, 0, 0, 0, 120, 240},
        {"green", 0, 255, 0, 80, 120, 240},
        {"blue", 0, 0, 255, 160, 120, 240},
        {"yellow", 255, 255, 0, 40, 120, 240},
        {"cyan", 0, 255, 255, 120, 120, 240},
        {"magenta", 255, 0, 255, 200, 120, 240},
        {"maroon", 128, 0, 0, 0, 61, 240},
        {"orange", 255, 128, 0, 20, 120, 240},
        {"dark red (L not 0)", 1, 0, 0, 0, 1, 240},
        {"dark blue", 0, 0, 1, 160, 1, 240},
        {"L tie 8.5", 17, 0, 0, 0, 8, 240},
        {"L tie 96.5", 51, 102, 153, 140, 96, 120},
        {"S tie 144.5", 200, 100, 50, 13, 118, 144},
        {"S tie 15.5", 17, 16, 15, 20, 16, 16},
        {"H tie -2.5 wraps", 16, 0, 1, 238, 8, 240},
        {"H tie -3.5 wraps", 80, 0, 7, 236, 38, 240},
        {"H tie -0.5 is 0, not 240", 80, 0, 1, 0, 38, 240},
        {"H tie 162.5", 1, 0, 16, 162, 8, 240},
        {"steel blue (L 142, S 115)", 100, 150, 200, 140, 142, 115},
        {"near white (D = 1)", 255, 255, 254, 40, 240, 240},
        // Below, values worked out by hand from the same formulas.
        {"H -0.16 is 0, not 240", 255, 0, 1, 0, 120, 240},
        {"H tie 82.5, green max", 0, 16, 1, 82, 8, 240},
        {"H tie 77.5, green max", 1, 16, 0, 78, 8, 240},
        {"H tie 163.5, blue max", 7, 0, 80, 164, 38, 240},
        {"red and green share max", 100, 100, 50, 40, 71, 80},
        {"green and blue share max", 50, 100, 100, 120, 71, 80},
        {"red and blue share max", 100, 50, 100, 200, 71, 80},
        {"L 120 from 253 (D = mx + mn)", 253, 0, 0, 0, 120, 240},
        {"L 120.03 rounds to 120 (D = mx + mn)", 254, 0, 0, 0, 120, 240},
        {"L 121 (D = 510 - mx - mn), S tie 240.5", 255, 1, 1, 0, 121, 240},
        {"light red", 255, 128, 128, 0, 181, 240},
        {"near black", 1, 2, 3, 140, 2, 120},
        {"faint red tint", 2, 1, 1, 0, 2, 80},
    };
    for (const Row& row : rows) {
        QTest::newRow(row.name) << row.r << row.g << row.b << row.h << row.l << row.s;
    }
}

void TestNotations::rgbToHls() {
    QFETCH(int, hue);
    QFETCH(int, lightness);
    QFETCH(int, saturation);

    const colour::Hls hls = colour::rgbToHls(rgbFromData());
    QCOMPARE(hls.hue, hue);
    QCOMPARE(hls.lightness, lightness);
    QCOMPARE(hls.saturation, saturation);
}

// Greys have no hue of their own, so a fixed 160 with saturation 0 is expected. Neighbouring
// levels may share a lightness: 16 and 17 both give 16.
void TestNotations::hlsOfGreys() {
    int previousLightness = 0;
    for (int v = 0; v < 256; ++v) {
        const colour::Hls hls = colour::rgbToHls(rgb(v, v, v));
        QCOMPARE(hls.hue, 160);
        QCOMPARE(hls.saturation, 0);
        // Lightness climbs from 0 to 240 in steps of at most 1 (240 units over 255 levels).
        QVERIFY2(hls.lightness >= previousLightness && hls.lightness - previousLightness <= 1,
                 qPrintable(describe(rgb(v, v, v))));
        previousLightness = hls.lightness;
    }
    // The loop alone would accept a lightness that stopped climbing early; this pins the last
    // grey, white, to 240.
    QCOMPARE(previousLightness, 240);
}

void TestNotations::hlsRangesAndSymmetries() {
    // Swapping red and blue mirrors the hue about blue (h -> 160 - h) and rotating the channels
    // turns it a third; neither changes lightness or saturation. Halves rounding to even keep
    // both exact, so these also catch a wrong tie rule.
    const QString failure = firstFailure([](Rgb c) -> const char* {
        const colour::Hls hls = colour::rgbToHls(c);
        const bool grey = c.red == c.green && c.green == c.blue;
        if (hls.hue < 0 || hls.hue >= 240) return "hue in 0-239";
        if (hls.lightness < 0 || hls.lightness > 240) return "lightness in 0-240";
        if (grey && (hls.hue != 160 || hls.saturation != 0)) return "grey gives H 160, S 0";
        // Even the weakest tint must not look grey: 128, 127, 127 has D = 1 and mx + mn = 255, so
        // S is 240 / 255 + 0.5 = 1.44, which rounds to 1.
        if (!grey && (hls.saturation < 1 || hls.saturation > 240)) return "saturation in 1-240";
        // Greys must leave here, since their fixed hue does not follow the symmetries: mirroring
        // would give (160 + 160) % 240 = 80, not 160.
        if (grey) return nullptr;

        const colour::Hls mirrored = colour::rgbToHls({c.blue, c.green, c.red});
        // The two hues add up to 160 or, past the wrap, to 400, hence the modulo. Red and blue
        // give 0 + 160; magenta mirrors to itself and gives 200 + 200 = 400, which is 160 again.
        if ((hls.hue + mirrored.hue) % 240 != 160) return "mirrored hue is 160 - hue";
        if (mirrored.lightness != hls.lightness || mirrored.saturation != hls.saturation) {
            return "mirroring keeps L and S";
        }
        // Red moves to green, green to blue and blue to red. Magenta (hue 200) becomes yellow, and
        // (200 + 80) % 240 = 40 is yellow's hue.
        const colour::Hls rotated = colour::rgbToHls({c.blue, c.red, c.green});
        if (rotated.hue != (hls.hue + 80) % 240) return "rotated hue is hue + 80";
        if (rotated.lightness != hls.lightness || rotated.saturation != hls.saturation) {
            return "rotating keeps L and S";
        }
        return nullptr;
    });
    QCOMPARE(failure, QString());
}

void TestNotations::rgbToCmyk_data() {
    addRgbColumns();
    QTest::addColumn<int>("cyan");
    QTest::addColumn<int>("magenta");
    QTest::addColumn<int>("yellow");
    QTest::addColumn<int>("black");

    struct Row {
        const char* name;
        int r, g, b, c, m, y, k;
    };
    // Inks run from 0 to 255. Black is 255 minus the largest channel, and each other ink is the
    // largest channel minus its own. Brown 200, 100, 50 gives K = 255 - 200 = 55, C = 0, M = 200 -
    // 100 = 100 and Y = 200 - 50 = 150.
    const Row rows[] = {
        {"black", 0, 0, 0, 0, 0, 0, 255},
        {"white", 255, 255, 255, 0, 0, 0, 0},
        {"grey 128", 128, 128, 128, 0, 0, 0, 127},
        {"red (255, not percent)", 255, 0, 0, 0, 255, 255, 0},
        {"green", 0, 255, 0, 255, 0, 255, 0},
        {"blue", 0, 0, 255, 255, 255, 0, 0},
        {"yellow", 255, 255, 0, 0, 0, 255, 0},
        {"azure", 0, 128, 255, 255, 127, 0, 0},
        {"brown", 200, 100, 50, 0, 100, 150, 55},
        {"steel blue", 100, 150, 200, 100, 50, 0, 55},
        {"near black", 1, 2, 3, 2, 1, 0, 252},
        {"grey 1", 1, 1, 1, 0, 0, 0, 254},
        {"grey 254", 254, 254, 254, 0, 0, 0, 1},
        {"green max, K from green", 10, 200, 30, 190, 0, 170, 55},
        {"one channel at 255 (plain complements)", 17, 255, 99, 238, 0, 156, 0},
    };
    for (const Row& row : rows) {
        QTest::newRow(row.name) << row.r << row.g << row.b << row.c << row.m << row.y << row.k;
    }
}

void TestNotations::rgbToCmyk() {
    QFETCH(int, cyan);
    QFETCH(int, magenta);
    QFETCH(int, yellow);
    QFETCH(int, black);

    const colour::Cmyk cmyk = colour::rgbToCmyk(rgbFromData());
    // The casts match the int columns and make a mismatch print as numbers.
    QCOMPARE(int(cmyk.cyan), cyan);
    QCOMPARE(int(cmyk.magenta), magenta);
    QCOMPARE(int(cmyk.yellow), yellow);
    QCOMPARE(int(cmyk.black), black);
}

void TestNotations::cmykProperties() {
    // Black is what the largest channel lacks of 255; adding it back to each ink gives the
    // channel's complement.
    const QString failure = firstFailure([](Rgb c) -> const char* {
        const colour::Cmyk cmyk = colour::rgbToCmyk(c);
        const int mx = std::max({c.red, c.green, c.blue});
        // The largest channel needs no ink beyond black, so its ink is 0. The sums below would
        // still hold if some black were moved into the three inks; this check and the next rule
        // that out.
        if (std::min({cmyk.cyan, cmyk.magenta, cmyk.yellow}) != 0) return "one of C, M, Y is 0";
        if (cmyk.black != 255 - mx) return "K is 255 - max";
        if (cmyk.cyan + cmyk.black != 255 - c.red) return "C + K is 255 - R";
        if (cmyk.magenta + cmyk.black != 255 - c.green) return "M + K is 255 - G";
        if (cmyk.yellow + cmyk.black != 255 - c.blue) return "Y + K is 255 - B";
        return nullptr;
    });
    QCOMPARE(failure, QString());
}

void TestNotations::hexText_data() {
    addRgbColumns();
    QTest::addColumn<QString>("text");

    // The text is '$', two zeros, then blue, green and red, two digits each. A string literal
    // streamed into a row is stored as a QString, which is why the column has that type.
    QTest::newRow("black") << 0 << 0 << 0 << "$00000000";
    QTest::newRow("red byte last") << 255 << 0 << 0 << "$000000FF";
    QTest::newRow("green in the middle") << 0 << 255 << 0 << "$0000FF00";
    QTest::newRow("blue first") << 0 << 0 << 255 << "$00FF0000";
    QTest::newRow("single digits padded") << 1 << 2 << 3 << "$00030201";
    QTest::newRow("upper-case digits") << 171 << 205 << 239 << "$00EFCDAB";
    QTest::newRow("white") << 255 << 255 << 255 << "$00FFFFFF";
    // The three bytes 0F, F0 and 10 show up swapped digits within a byte as well as swapped bytes.
    QTest::newRow("nibbles kept apart") << 0x0F << 0xF0 << 0x10 << "$0010F00F";
}

// Covers both forms of hexText: the one that returns a string and the one that writes into the
// caller's buffer.
void TestNotations::hexText() {
    QFETCH(QString, text);
    const Rgb c = rgbFromData();

    QCOMPARE(QString::fromStdString(colour::hexText(c)), text);

    // Room for the text, its '\0' and one guard character after them. The guard is set before the
    // call, so an overrun by one character changes it.
    char buffer[colour::kHexTextLength + 2];
    buffer[colour::kHexTextLength + 1] = '#';
    colour::hexText(c, buffer);
    // QLatin1String reads up to the first '\0', so this comparison also depends on hexText ending
    // the text right after its last digit.
    QCOMPARE(QLatin1String(buffer), text);
    QCOMPARE(buffer[colour::kHexTextLength + 1], '#');  // nothing written past the '\0'
}

void TestNotations::hexTextOfEveryColour() {
    const QString failure = firstFailure([](Rgb c) -> const char* {
        const std::string text = colour::hexText(c);
        if (text.size() != 9) return "9 characters";
        if (text.compare(0, 3, "$00") != 0) return "starts with $00";
        if (!std::all_of(text.begin() + 1, text.end(),
                         [](char d) { return (d >= '0' && d <= '9') || (d >= 'A' && d <= 'F'); })) {
            return "upper-case hexadecimal digits";
        }
        // strtoul accepts lower-case digits and stops quietly at the first character that is not a
        // digit, so the length and digit checks have to come first. For 1, 2, 3 the text $00030201
        // must read back as 0x00030201.
        if (std::strtoul(text.c_str() + 1, nullptr, 16) != colour::packed(c)) {
            return "digits spell the packed value";
        }
        return nullptr;
    });
    QCOMPARE(failure, QString());
}

void TestNotations::webHexText_data() {
    addRgbColumns();
    QTest::addColumn<QString>("text");

    QTest::newRow("black") << 0 << 0 << 0 << "#000000";
    QTest::newRow("red first") << 255 << 0 << 0 << "#FF0000";
    QTest::newRow("green in the middle") << 0 << 255 << 0 << "#00FF00";
    QTest::newRow("blue last") << 0 << 0 << 255 << "#0000FF";
    QTest::newRow("orange") << 255 << 128 << 0 << "#FF8000";
    QTest::newRow("single digits padded") << 1 << 2 << 3 << "#010203";
    QTest::newRow("upper-case digits") << 171 << 205 << 239 << "#ABCDEF";
    QTest::newRow("nibbles kept apart") << 0x0F << 0xF0 << 0x10 << "#0FF010";
    QTest::newRow("white") << 255 << 255 << 255 << "#FFFFFF";
}

void TestNotations::webHexText() {
    QFETCH(QString, text);
    // webHexText takes the '$' text, not a colour, so it has to turn the byte order round: 1, 2, 3
    // arrives as $00030201 and must leave as #010203.
    const std::optional<std::string> web = colour::webHexText(colour::hexText(rgbFromData()));
    // Ends the test on a refusal, before the empty optional would be dereferenced below.
    QVERIFY(web);
    QCOMPARE(QString::fromStdString(*web), text);
}

void TestNotations::webHexTextOfEveryColour() {
    const QString failure = firstFailure([](Rgb c) -> const char* {
        // Holds '#', six digits and the '\0'.
        char expected[8];
        std::snprintf(expected, sizeof expected, "#%02X%02X%02X", c.red, c.green, c.blue);
        // An empty optional never equals a string, so refusing a valid colour counts as a failure
        // here too.
        return colour::webHexText(colour::hexText(c)) == std::string(expected)
                   ? nullptr
                   : "#RRGGBB of the same channels";
    });
    QCOMPARE(failure, QString());
}

// Most of these rows break a single rule. The last five have the right nine characters, so the
// length alone cannot refuse them: they fail on the high byte, the missing '$', the case of the
// digits, or a character that is no digit.
void TestNotations::webHexTextRefuses_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("a name") << "clRed";
    QTest::newRow("one digit short") << "$0000000";
    QTest::newRow("one digit over") << "$000000000";
    QTest::newRow("high byte set") << "$01000000";
    QTest::newRow("no dollar") << "0000000FF";
    QTest::newRow("lower-case digits") << "$00abcdef";
    QTest::newRow("not a digit") << "$000G0000";
    QTest::newRow("blank") << "$00 00000";
}

void TestNotations::webHexTextRefuses() {
    QFETCH(QString, text);
    // A refusal is an empty optional, which differs from an optional holding an empty string.
    QCOMPARE(colour::webHexText(text.toStdString()), std::nullopt);
}

void TestNotations::colourName_data() {
    addRgbColumns();
    QTest::addColumn<QString>("name");

    for (const Named& row : kNamedColours) {
        QTest::newRow(row.identifier)
            << row.red << row.green << row.blue << QString::fromLatin1(row.identifier);
    }
    // These rows sit mostly one step from a named colour in one channel, so a nearest match
    // instead of an exact one would fail. 164, 160, 160 is clMedGray with red and blue exchanged,
    // which catches a mixed-up channel order.
    QTest::newRow("grey 127 has no name") << 127 << 127 << 127 << "$007F7F7F";
    QTest::newRow("one below red") << 254 << 0 << 0 << "$000000FE";
    QTest::newRow("one above black") << 0 << 0 << 1 << "$00010000";
    QTest::newRow("one below white") << 255 << 255 << 254 << "$00FEFFFF";
    QTest::newRow("one off clGray") << 128 << 129 << 128 << "$00808180";
    QTest::newRow("one off clMoneyGreen") << 192 << 220 << 193 << "$00C1DCC0";
    QTest::newRow("one off clSkyBlue") << 166 << 202 << 241 << "$00F1CAA6";
    QTest::newRow("one off clCream") << 255 << 251 << 239 << "$00EFFBFF";
    QTest::newRow("clMedGray's blue on red") << 164 << 160 << 160 << "$00A0A0A4";
    QTest::newRow("not named, 1, 2, 3") << 1 << 2 << 3 << "$00030201";
    QTest::newRow("not named, upper case") << 171 << 205 << 239 << "$00EFCDAB";
}

void TestNotations::colourName() {
    QFETCH(QString, name);
    const Rgb c = rgbFromData();

    QCOMPARE(QString::fromStdString(colour::colourName(c)), name);
    // The expected text itself tells the cases apart: identifiers never start with '$'. For an
    // unnamed colour colourIdentifier must yield empty text, while colourName falls back to the
    // hexadecimal form.
    const bool named = !name.startsWith(QLatin1Char('$'));
    QCOMPARE(QString::fromLatin1(colour::colourIdentifier(c)), named ? name : QString());
}

void TestNotations::colourNameOfEveryColour() {
    // Every colour shows its hexadecimal text, except exactly the table's colours, which show
    // their identifiers.
    QStringList named;
    // The check also has a side effect: it collects each colour that shows a name, and leaves
    // judging the name to the list comparison below.
    const QString failure = firstFailure([&named](Rgb c) -> const char* {
        const std::string name = colour::colourName(c);
        if (name[0] != '$') {
            named << describe(c) + QLatin1Char(' ') + QString::fromStdString(name);
            return nullptr;
        }
        return name == colour::hexText(c) ? nullptr : "unnamed colour shows its hexadecimal text";
    });
    // Comes before the lists are compared, because a sweep that stopped early would leave named
    // incomplete.
    QCOMPARE(failure, QString());

    QStringList expected;
    for (const Named& row : kNamedColours) {
        expected << describe(rgb(row.red, row.green, row.blue)) + QLatin1Char(' ') +
                        QLatin1String(row.identifier);
    }
    // The sweep finds colours in channel order and the table has its own order, so both lists are
    // sorted. A missing, extra or wrong name then shows as a difference, in entries such as "255,
    // 0, 0 clRed".
    named.sort();
    expected.sort();
    QCOMPARE(named, expected);
}

// Creates no application object; these tests only call functions and need no event loop. The moc
// include that follows is needed because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_APPLESS_MAIN(TestNotations)
#include "tst_notations.moc"
