// The pure rules of the picker: the settings panel's slide, the export texts and files, the
// texts of the error box, and when the pass of folded movements may run early.

#include <QTest>
#include <string>
#include <vector>

#include "core/exports.h"
#include "core/messages.h"
#include "core/pass_pacing.h"
#include "core/slide.h"

using core::FileExport;
using Kind = common::FileFailure::Kind;

// Checks the picker's rules as plain functions of their inputs, with no window and no real timer.
// Each rule has a table slot that adds rows and a test slot that Qt Test runs once per row, with
// the columns fetched by name. Most rules are a single call compared with expected bytes; the
// slide and the pass pacing are instead driven step by step, because each step there depends on
// the one before. FileExport and Kind are declared as meta-types so that rows can carry them.
Q_DECLARE_METATYPE(FileExport)
Q_DECLARE_METATYPE(Kind)

namespace {

// Copies the bytes as they are, with no detour through QString, so that rows with bytes that are
// not valid UTF-8 reach the code under test unchanged.
std::vector<std::string> stdStrings(const QByteArrayList& list) {
    std::vector<std::string> out;
    for (const QByteArray& b : list) out.push_back(b.toStdString());
    return out;
}

// Both ends are included when the steps land on them: 581 to 741 by 10 gives 17 widths. The step
// must not be zero, since the loop would then never get past last.
QList<int> widthsFrom(int first, int last, int step) {
    QList<int> widths;
    for (int w = first; step > 0 ? w <= last : w >= last; w += step) widths << w;
    return widths;
}

}  // namespace

class TestCoreRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void slide_data();
    void slide();
    void joinedTexts_data();
    void joinedTexts();
    void exportFiles_data();
    void exportFiles();
    void failureMessages_data();
    void failureMessages();
    void errorBoxTexts_data();
    void errorBoxTexts();
    void passPacing_data();
    void passPacing();
};

void TestCoreRules::slide_data() {
    QTest::addColumn<int>("startWidth");
    QTest::addColumn<bool>("startVisible");
    QTest::addColumn<QList<int>>("widths");  // the width after each narrowing or widening tick

    // Opening widens by 10 as long as the width is below 738. From 571 the 17th tick reaches 741,
    // and the 18th finds the limit passed and ends the slide.
    QTest::newRow("open from 571") << 571 << false << widthsFrom(581, 741, 10);
    // Closing narrows while the width is above 573, so it runs from 741 back to exactly 571, the
    // width the opening above started from.
    QTest::newRow("close from 741") << 741 << true << widthsFrom(731, 571, -10);
    // The limit is tested before the step and the result is not clamped: 737 is still below 738,
    // so a full 10 is added and the panel overshoots to 747.
    QTest::newRow("open from 737") << 737 << false << QList<int>{747};
    QTest::newRow("open from 728 lands on 738") << 728 << false << QList<int>{738};
    // Already at the limit, so the first tick only flips the visibility and leaves the width
    // alone.
    QTest::newRow("open at 738") << 738 << false << QList<int>{};
    QTest::newRow("open beyond 738") << 800 << false << QList<int>{};
    QTest::newRow("close from 574") << 574 << true << QList<int>{564};
    QTest::newRow("close from 583 lands on 573") << 583 << true << QList<int>{573};
    QTest::newRow("close at 573") << 573 << true << QList<int>{};
    QTest::newRow("close below 573") << 400 << true << QList<int>{};
}

void TestCoreRules::slide() {
    QFETCH(int, startWidth);
    QFETCH(bool, startVisible);
    QFETCH(QList<int>, widths);

    int width = startWidth;
    QList<int> reached;
    // The timer keeps ticking while the step says so; the visibility flips only at the end.
    for (int tick = 1; tick <= 100; ++tick) {
        const core::SlideStep step = core::slideTick(width, startVisible);
        // The tick that stops the timer must not move the window as well. It comes one after the
        // last width change, hence widths.size() + 1.
        if (!step.timerEnabled) {
            QCOMPARE(step.panelVisible, !startVisible);
            QCOMPARE(step.outerWidth, width);
            QCOMPARE(tick, int(widths.size()) + 1);
            QCOMPARE(reached, widths);
            return;
        }
        QCOMPARE(step.panelVisible, startVisible);
        // The new width is fed into the next tick, as the window's own width would be.
        width = step.outerWidth;
        reached << width;
    }
    QFAIL("the slide never ended");
}

void TestCoreRules::joinedTexts_data() {
    QTest::addColumn<QByteArrayList>("texts");
    QTest::addColumn<QByteArray>("joined");
    // No texts and one empty text both give an empty result; a comma appears only between two
    // texts, so an empty one beside another still leaves its comma.
    QTest::newRow("none") << QByteArrayList{} << QByteArray("");
    QTest::newRow("one") << QByteArrayList{"255"} << QByteArray("255");
    QTest::newRow("three") << QByteArrayList{"255", "0", "0"} << QByteArray("255,0,0");
    QTest::newRow("one empty") << QByteArrayList{""} << QByteArray("");
    QTest::newRow("empty first") << QByteArrayList{"", "768"} << QByteArray(",768");
    QTest::newRow("empty last") << QByteArrayList{"1024", ""} << QByteArray("1024,");
    // Nothing is trimmed, quoted or escaped, so a comma inside a text looks just like a separator
    // in the result.
    QTest::newRow("blanks and commas kept")
        << QByteArrayList{" 1,2 ", "\t3"} << QByteArray(" 1,2 ,\t3");
}

void TestCoreRules::joinedTexts() {
    QFETCH(QByteArrayList, texts);
    QFETCH(QByteArray, joined);
    QCOMPARE(QByteArray::fromStdString(core::joined(stdStrings(texts))), joined);
}

void TestCoreRules::exportFiles_data() {
    QTest::addColumn<FileExport>("kind");
    QTest::addColumn<QByteArrayList>("fields");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("label");   // the first chunk
    QTest::addColumn<QByteArray>("values");  // the second chunk

    // The usual pattern: the label, a comma and the joined fields make the name, and the same
    // label and fields make two chunks, each ended by CR LF.
    QTest::newRow("RGB") << FileExport::Rgb << QByteArrayList{"255", "128", "0"}
                         << QByteArray("RGB,255,128,0.txt") << QByteArray("RGB\r\n")
                         << QByteArray("255,128,0\r\n");
    QTest::newRow("RGB before the first sample")
        << FileExport::Rgb << QByteArrayList{"0", "0", "0"} << QByteArray("RGB,0,0,0.txt")
        << QByteArray("RGB\r\n") << QByteArray("0,0,0\r\n");
    QTest::newRow("HLS") << FileExport::Hls << QByteArrayList{"0", "120", "240"}
                         << QByteArray("HLS,0,120,240.txt") << QByteArray("HLS\r\n")
                         << QByteArray("0,120,240\r\n");
    QTest::newRow("CMYK") << FileExport::Cmyk << QByteArrayList{"0", "127", "255", "0"}
                          << QByteArray("CMYK,0,127,255,0.txt") << QByteArray("CMYK\r\n")
                          << QByteArray("0,127,255,0\r\n");
    QTest::newRow("HEX") << FileExport::Hex << QByteArrayList{"$000000FF"}
                         << QByteArray("HEX,$000000FF.txt") << QByteArray("HEX\r\n")
                         << QByteArray("$000000FF\r\n");
    QTest::newRow("HEX before the first sample")
        << FileExport::Hex << QByteArrayList{"$00000000"} << QByteArray("HEX,$00000000.txt")
        << QByteArray("HEX\r\n") << QByteArray("$00000000\r\n");
    QTest::newRow("HEX+VCL") << FileExport::HexVcl << QByteArrayList{"clRed"}
                             << QByteArray("HEX+VCL,clRed.txt") << QByteArray("HEX+VCL\r\n")
                             << QByteArray("clRed\r\n");
    // Coordinates are the exception to the pattern: the name runs X and Y together as 1024768,
    // while the second chunk keeps the comma between them.
    QTest::newRow("X,Y") << FileExport::XY << QByteArrayList{"1024", "768"}
                         << QByteArray("X,Y,1024768.txt") << QByteArray("X,Y\r\n")
                         << QByteArray("1024,768\r\n");
    QTest::newRow("X,Y before the first sample")
        << FileExport::XY << QByteArrayList{"0000", "0000"} << QByteArray("X,Y,00000000.txt")
        << QByteArray("X,Y\r\n") << QByteArray("0000,0000\r\n");
    // This row and the next expect the same name, X,Y,12345.txt, from different coordinates; only
    // the second chunk tells 12,345 from 123,45.
    QTest::newRow("X 12, Y 345") << FileExport::XY << QByteArrayList{"12", "345"}
                                 << QByteArray("X,Y,12345.txt") << QByteArray("X,Y\r\n")
                                 << QByteArray("12,345\r\n");
    QTest::newRow("X 123, Y 45") << FileExport::XY << QByteArrayList{"123", "45"}
                                 << QByteArray("X,Y,12345.txt") << QByteArray("X,Y\r\n")
                                 << QByteArray("123,45\r\n");
    QTest::newRow("negative coordinates")
        << FileExport::XY << QByteArrayList{"-5", "-1080"} << QByteArray("X,Y,-5-1080.txt")
        << QByteArray("X,Y\r\n") << QByteArray("-5,-1080\r\n");
    // An empty X adds nothing to the name but still leaves its comma in the values, so the second
    // field remains Y.
    QTest::newRow("emptied X") << FileExport::XY << QByteArrayList{"", "768"}
                               << QByteArray("X,Y,768.txt") << QByteArray("X,Y\r\n")
                               << QByteArray(",768\r\n");
    QTest::newRow("typed blanks and commas")
        << FileExport::XY << QByteArrayList{" 1,2 ", "3 "} << QByteArray("X,Y, 1,2 3 .txt")
        << QByteArray("X,Y\r\n") << QByteArray(" 1,2 ,3 \r\n");
    // exportFile only composes texts: a slash or a byte that is not valid UTF-8 comes through in
    // both the name and the values, and it reports no error.
    QTest::newRow("typed bytes pass through")
        << FileExport::XY << QByteArrayList{"\xd0\xa5/", "\xff"}
        << QByteArray("X,Y,\xd0\xa5/\xff.txt") << QByteArray("X,Y\r\n")
        << QByteArray("\xd0\xa5/,\xff\r\n");
}

void TestCoreRules::exportFiles() {
    QFETCH(FileExport, kind);
    QFETCH(QByteArrayList, fields);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, values);

    const core::ExportFile file = core::exportFile(kind, stdStrings(fields));
    QCOMPARE(QByteArray::fromStdString(file.name), name);
    // Must come before the chunks are indexed: a failed QCOMPARE returns from the test, so a
    // shorter list is never read past its end.
    QCOMPARE(int(file.chunks.size()), 2);
    QCOMPARE(QByteArray::fromStdString(file.chunks[0]), label);
    QCOMPARE(QByteArray::fromStdString(file.chunks[1]), values);
}

void TestCoreRules::failureMessages_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    // The messages carry no full stop; errorBoxText decides about that separately.
    QTest::newRow("not found") << Kind::NotFound << 2 << QByteArray("File not found");
    QTest::newRow("invalid name") << Kind::InvalidName << 22 << QByteArray("Invalid filename");
    QTest::newRow("too many open")
        << Kind::TooManyOpenFiles << 24 << QByteArray("Too many open files");
    QTest::newRow("access denied") << Kind::AccessDenied << 13 << QByteArray("File access denied");
    QTest::newRow("named kind ignores its code")
        << Kind::AccessDenied << 1 << QByteArray("File access denied");
    // Only Kind::Other puts the code into its message, as a plain decimal number, and zero is
    // printed like any other code.
    QTest::newRow("other") << Kind::Other << 27 << QByteArray("I/O error 27");
    QTest::newRow("other, code 0") << Kind::Other << 0 << QByteArray("I/O error 0");
    QTest::newRow("other, large code") << Kind::Other << 1392 << QByteArray("I/O error 1392");
}

void TestCoreRules::failureMessages() {
    QFETCH(Kind, kind);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    QCOMPARE(QByteArray::fromStdString(core::fileFailureMessage({kind, code})), message);
}

void TestCoreRules::errorBoxTexts_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("text");
    // A full stop is added when the last byte is greater than '.' (46): 'd' is 100 and gets one,
    // while '!' is 33 and does not.
    QTest::newRow("letter") << QByteArray("File not found") << QByteArray("File not found.");
    QTest::newRow("digit") << QByteArray("I/O error 27") << QByteArray("I/O error 27.");
    QTest::newRow("full stop") << QByteArray("Done.") << QByteArray("Done.");
    QTest::newRow("below full stop") << QByteArray("Stop!") << QByteArray("Stop!");
    // This row and the next sit on either side of the limit: '-' is 45 and stays as it is, '/' is
    // 47 and gets the full stop.
    QTest::newRow("hyphen sorts before") << QByteArray("a-") << QByteArray("a-");
    QTest::newRow("slash sorts after") << QByteArray("a/") << QByteArray("a/.");
    // The last byte has to be compared as unsigned: 0xB0 is 176 and above 46, but as a signed char
    // it would be -80 and get no full stop.
    QTest::newRow("8-bit last byte") << QByteArray("\xd0\xb0") << QByteArray("\xd0\xb0.");
    // With no last byte to look at, the text must stay empty and not become a lone full stop.
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void TestCoreRules::errorBoxTexts() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(core::errorBoxText(message.toStdString())), text);
}

QTEST_APPLESS_MAIN(TestCoreRules)
#include "tst_core_rules.moc"

void TestCoreRules::passPacing_data() {
    // Each step: the first movement after a pass, so many microseconds after the pass
    // began, and after the picker went idle following it; whether further movements came
    // crowded behind it; whether the pass it made due was then brought forward by a pause;
    // then the pause (ms) asked for.
    QTest::addColumn<QList<int>>("sinceLastPassUs");
    // The time waited is part of the time since the pass began, so it is never the larger of the
    // two; 9000 and 5000 mean the picker was busy for 4000 before it went idle.
    QTest::addColumn<QList<int>>("waitedUs");
    QTest::addColumn<QList<bool>>("crowded");
    QTest::addColumn<QList<bool>>("early");
    QTest::addColumn<QList<int>>("pauses");

    // The server sends the movements in batches, so the picker waits for each first one.
    QTest::newRow("a fast burst on a busy server")
        << QList<int>{9000, 7000, 12000, 8000} << QList<int>{5000, 7000, 1000, 300}
        << QList<bool>{true, true, true, true} << QList<bool>{false, false, false, true}
        << QList<int>{2, 2, 2, 2};
    // The first pause of a 250 Hz stream proves false: the gap was that pause and the
    // wait for the next movement.
    QTest::newRow("a 250 Hz mouse")
        << QList<int>{40000, 3000, 4000, 2000, 4500, 1500}
        << QList<int>{40000, 2000, 3000, 1000, 3500, 500}
        << QList<bool>{false, false, false, false, false, false}
        << QList<bool>{true, false, false, false, false, false} << QList<int>{2, 8, 8, 8, 8, 8};
    // The first pause of 2 ms is cut short by a movement 300 µs later, a gap of 2.3 ms, and the
    // pause becomes 4. The next eight passes keep 4 although none of them ran early, and the tenth
    // is back at 2.
    QTest::newRow("a jolt in a burst is forgotten after eight passes")
        << QList<int>(10, 1300) << QList<int>(10, 300) << QList<bool>(10, true)
        << QList<bool>{true, false, false, false, false, false, false, false, false, false}
        << QList<int>{2, 4, 4, 4, 4, 4, 4, 4, 4, 2};
    // Each early pass that is followed at once by more movement doubles the pause, 2 to 4 to 8.
    // Once passes no longer run early it holds at 8.
    QTest::newRow("batches with quiet between them")
        << QList<int>{1000, 1000, 1000, 1000} << QList<int>{0, 0, 0, 0}
        << QList<bool>{true, true, true, true} << QList<bool>{true, true, false, false}
        << QList<int>{2, 4, 8, 8};
    // Uncrowded waits count towards the pause: 10 ms gives 20, a following 9 ms does not lower it,
    // and 17 ms would need 34, more than a frame, so the answer is 0, no early pass.
    QTest::newRow("a slow mouse: beyond a frame no early pass")
        << QList<int>{11000, 10000, 18000} << QList<int>{10000, 9000, 17000}
        << QList<bool>{false, false, false} << QList<bool>{false, false, false}
        << QList<int>{20, 20, 0};
    // The first wait of 2 ms asks for 4. The 33000 µs that follow count as a rest, so the pause
    // falls back to 2 instead of growing with the wait.
    QTest::newRow("a rest of a frame starts over")
        << QList<int>{3000, 33000, 1100} << QList<int>{2000, 32000, 100}
        << QList<bool>{false, false, false} << QList<bool>{true, false, false}
        << QList<int>{4, 2, 2};
    // One microsecond short of a rest, the 32 ms wait is still taken as the pace of the movement,
    // and no pause within a frame suits it.
    QTest::newRow("just under a frame is no rest")
        << QList<int>{32999} << QList<int>{32000} << QList<bool>{false} << QList<bool>{false}
        << QList<int>{0};
}

void TestCoreRules::passPacing() {
    QFETCH(QList<int>, sinceLastPassUs);
    QFETCH(QList<int>, waitedUs);
    QFETCH(QList<bool>, crowded);
    QFETCH(QList<bool>, early);
    QFETCH(QList<int>, pauses);
    // One object serves the whole row, because the pause depends on what earlier steps left in it;
    // each row starts with a fresh one.
    core::PassPacing pacing;
    QList<int> asked;
    for (qsizetype i = 0; i < sinceLastPassUs.size(); ++i) {
        int pause = pacing.movementAfterPass(sinceLastPassUs[i], waitedUs[i]);
        // The answer to crowded() replaces the one just given for the first movement: in the busy
        // server row a wait of 5 ms still ends in a pause of 2.
        if (crowded[i]) pause = pacing.crowded();
        asked << pause;
        // Reported after the pause was recorded, so an early pass can change only the pauses of
        // later steps; the flag in a row's last step has no effect on the result.
        pacing.passRan(early[i]);
    }
    QCOMPARE(asked, pauses);
}
