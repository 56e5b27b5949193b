// When passes run: folded into frames, early at a pause where the watch reports one, and
// with only the frame timer where the watch offers neither holding movements nor pauses.

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

#include "core/pass_pacing.h"
#include "fake_platform.h"
#include "pass/pass_scheduler.h"

using platform::InputKind;

class TestPassScheduler : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeWatch> watch;
    std::unique_ptr<pass::PassScheduler> scheduler;
    int passes = 0;
    int passesWhileHeld = 0;

    // A scheduler on the watch as it stands: it asks for the capabilities once, here.
    void start() {
        passes = passesWhileHeld = 0;
        scheduler = std::make_unique<pass::PassScheduler>(*watch, [this] {
            ++passes;
            if (watch->holding) ++passesWhileHeld;
        });
    }

private Q_SLOTS:
    void init() {
        watch = std::make_unique<FakeWatch>();
        start();
    }
    void cleanup() { scheduler.reset(); }

    void movementsOfAFrameRunOnePass_data();
    void movementsOfAFrameRunOnePass();
    void capabilitiesAreAskedForOnce();
    void pauseRunsTheDuePassAtOnce();
    void pauseWithNothingDueRunsNothing_data();
    void pauseWithNothingDueRunsNothing();
    void completingRunsOnlyADuePass();
    void cancelledPassNeverRuns();
};

void TestPassScheduler::movementsOfAFrameRunOnePass_data() {
    QTest::addColumn<bool>("hold");
    QTest::addColumn<bool>("pauses");
    QTest::addColumn<int>("holdsPerPass");
    QTest::newRow("holding and pauses (X11)") << true << true << 1;
    QTest::newRow("holding only (Wayland)") << true << false << 1;
    QTest::newRow("neither (Win32)") << false << false << 0;
    QTest::newRow("pauses without holding: neither") << false << true << 0;
}

void TestPassScheduler::movementsOfAFrameRunOnePass() {
    QFETCH(bool, hold);
    QFETCH(bool, pauses);
    QFETCH(int, holdsPerPass);
    watch->offersHold = hold;
    watch->offersPauses = pauses;
    start();
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 20; ++i) scheduler->movement();
        QCOMPARE(passes, round - 1);  // never inside the movement itself
        QTRY_COMPARE(passes, round);
        QCOMPARE(watch->holds, round * holdsPerPass);
    }
    QVERIFY(!watch->holding);
    QCOMPARE(passesWhileHeld, 0);  // movements resume before the pass reads the pointer
    // Without both capabilities the pause of a stream is never asked for.
    if (!(hold && pauses)) QCOMPARE(watch->pauseReportsAsked, 0);
}

void TestPassScheduler::capabilitiesAreAskedForOnce() {
    // Taken away after the start, they are still used: the scheduler asked at its start.
    watch->offersHold = false;
    scheduler->movement();
    QVERIFY(watch->holding);
    scheduler->completeDuePass();
    QCOMPARE(passes, 1);
}

void TestPassScheduler::pauseRunsTheDuePassAtOnce() {
    scheduler->movement();
    scheduler->completeDuePass();
    QElapsedTimer sincePass;
    sincePass.start();
    scheduler->movement();
    QVERIFY(watch->holding);
    // Within a frame of the last pass, the due pass waits for its frame or a short pause
    // (how short follows the gaps seen so far).
    if (sincePass.elapsed() < core::kPassIntervalMs - 1) {
        QVERIFY(watch->pauseAsked >= core::kFirstPauseMs);
        QVERIFY(watch->pauseAsked < core::kPassIntervalMs);
    }
    scheduler->inputPaused();
    QCOMPARE(passes, 2);
    QVERIFY(!watch->holding);
    QCOMPARE(watch->pauseAsked, 0);  // resuming cancelled the report
    QCOMPARE(passesWhileHeld, 0);
}

void TestPassScheduler::pauseWithNothingDueRunsNothing_data() {
    QTest::addColumn<bool>("capable");
    QTest::newRow("holding and pauses") << true;
    QTest::newRow("neither") << false;
}

void TestPassScheduler::pauseWithNothingDueRunsNothing() {
    QFETCH(bool, capable);
    watch->offersHold = watch->offersPauses = capable;
    start();
    scheduler->inputPaused();
    QCOMPARE(passes, 0);
    // Nor after a pass: a late report of a pause runs no second one.
    scheduler->movement();
    scheduler->completeDuePass();
    scheduler->inputPaused();
    QCOMPARE(passes, 1);
    QCOMPARE(watch->holds, capable ? 1 : 0);
}

void TestPassScheduler::completingRunsOnlyADuePass() {
    scheduler->completeDuePass();
    QCOMPARE(passes, 0);
    scheduler->movement();
    scheduler->completeDuePass();
    scheduler->completeDuePass();
    QCOMPARE(passes, 1);
    // The frame timer of the completed pass was stopped with it.
    scheduler->movement();
    QTRY_COMPARE(passes, 2);
    QCOMPARE(watch->holds, 2);
}

void TestPassScheduler::cancelledPassNeverRuns() {
    scheduler->movement();
    scheduler->cancel();
    scheduler->completeDuePass();
    scheduler->inputPaused();
    QTest::qWait(2 * core::kPassIntervalMs);
    QCOMPARE(passes, 0);
    // The next movement starts a pass of its own.
    scheduler->movement();
    QTRY_COMPARE(passes, 1);
}

QTEST_GUILESS_MAIN(TestPassScheduler)
#include "tst_pass_scheduler.moc"
