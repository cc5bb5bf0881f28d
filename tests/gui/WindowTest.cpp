/*
 * Drives the real TForm1 through TWindowRig and checks its layout, focus, fields, timer run and
 * error boxes. A test that builds a rig gets a new form, and failures land in the rig's Reports in
 * place of a dialog. Ticks are mostly delivered by direct calls, so step counts do not depend on
 * the clock; a few tests let the event loop run where exposure, a nested loop or the real timer
 * matters. The ErrorReport tests need no form: one puts the real box back and answers it from a
 * queued callback, the others call the text functions directly.
 */
#include "WindowRig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace orvanta::testing {
namespace {

// One row of the layout table. Text is null for the two controls that are neither label, button
// nor field, and it must not be null for the others, since it is compared with a std::string.
struct TPlacement {
    const char* Name;
    QRect Geometry;  // for labels: the place of the text's anchoring edge
    const char* Text;
    // Read for labels only; the other rows leave it empty.
    Qt::Alignment Alignment;
};

TEST(MainWindow, ControlsStandWhereTheLayoutPutsThem) {
    TWindowRig rig;
    const TPlacement table[] = {
        {"lbl_Steps", {686, 80, 39, 12}, "lbl_Steps", Qt::AlignLeft},
        {"lbl_timesteps", {632, 80, 47, 12}, "Timesteps:", Qt::AlignRight},
        {"Lbl_Prob", {461, 52, 106, 12}, "Develop-Threshold % :", Qt::AlignRight},
        {"Lbl_death", {506, 76, 61, 12}, "die with age :", Qt::AlignRight},
        {"Lbl_statProb", {632, 52, 55, 12}, "Noise in % :", Qt::AlignLeft},
        {"ZeichenPanel", {8, 9, 404, 404}, nullptr, {}},
        {"B_setup", {526, 8, 75, 25}, "new Setup", {}},
        {"B_stop", {444, 8, 75, 25}, "start / stop", {}},
        {"RChart1", {416, 112, 369, 320}, nullptr, {}},
        {"E_probab", {574, 48, 27, 20}, "20", {}},
        {"Cb_rnd", {616, 8, 129, 17}, "random distributed cells", {}},
        {"E_death", {574, 72, 27, 20}, "50", {}},
        {"E_Noise", {694, 48, 27, 20}, "27", {}},
        {"Cb_aging", {616, 24, 129, 17}, "activate aging", {}},
    };
    for (const TPlacement& row : table) {
        // The lookup goes by objectName, so renaming a control's object breaks its row even when
        // the member keeps its name. The assertion ends the test before a null pointer is used.
        auto* control = rig.Form->findChild<QWidget*>(QString::fromLatin1(row.Name));
        ASSERT_NE(control, nullptr) << row.Name;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(label->text().toStdString(), row.Text) << row.Name;
            // A label's width and height come from the font, so those of the table are not
            // compared, only the edge that the text hangs on.
            EXPECT_EQ(label->size(), label->sizeHint()) << row.Name << " is sized to its text";
            EXPECT_EQ(label->y(), row.Geometry.y()) << row.Name;
            if (row.Alignment & Qt::AlignRight) {
                EXPECT_TRUE(label->alignment() & Qt::AlignRight) << row.Name;
                // QRect::right() is x + width - 1: for Lbl_Prob that is 461 + 106 - 1 = 566. A
                // wider or narrower text must move the left side and leave this column alone.
                EXPECT_EQ(label->geometry().right(), row.Geometry.right()) << row.Name << " keeps its right edge";
            } else {
                EXPECT_TRUE(label->alignment() & Qt::AlignLeft) << row.Name;
                EXPECT_EQ(label->x(), row.Geometry.x()) << row.Name;
            }
            continue;
        }
        EXPECT_EQ(control->geometry(), row.Geometry) << row.Name;
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_EQ(button->text().toStdString(), row.Text) << row.Name;
        }
        if (auto* field = qobject_cast<QLineEdit*>(control)) {
            EXPECT_EQ(field->text().toStdString(), row.Text) << row.Name;
            // QLineEdit stops at 32767 characters by default, so the form has to raise the limit
            // itself.
            EXPECT_GE(field->maxLength(), 1 << 30) << row.Name << " takes text of any length";
        }
    }
    EXPECT_FALSE(rig.Form->Cb_rnd->isChecked());
    EXPECT_TRUE(rig.Form->Cb_aging->isChecked());
    EXPECT_EQ(rig.Form->windowTitle().toStdString(), "Orvanta");
    EXPECT_FALSE(rig.Form->windowIcon().isNull());
}

TEST(MainWindow, ThePanelShowsTheTopLeftOfTheCellImageInsideItsEdge) {
    TWindowRig rig;
    TForm1& form = *rig.Form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The panel is 404 pixels wide with an edge of 2 on each side, which leaves 400 for its
    // contents.
    EXPECT_EQ(form.ZeichenPanel->contentsRect(), QRect(2, 2, 400, 400));
    EXPECT_EQ(form.CellImage->objectName().toStdString(), "CellImage");
    EXPECT_EQ(form.CellImage->geometry(), QRect(0, 0, 404, 404));
    EXPECT_EQ(form.CellImage->mapTo(form.ZeichenPanel, QPoint(0, 0)), QPoint(2, 2));
    // The image is 404 pixels each way in a 400-pixel opening and starts at its corner, so the
    // last four columns and rows are clipped. visibleRegion() is empty for a hidden widget, hence
    // the wait for exposure above.
    EXPECT_EQ(form.CellImage->visibleRegion().boundingRect(), QRect(0, 0, 400, 400));
    EXPECT_EQ(form.Model().ColCount, 101);
    EXPECT_EQ(form.Model().RowCount, 101);
}

TEST(MainWindow, TheWholeLayoutIsVisibleAtStart) {
    TWindowRig rig;
    rig.Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.Form.get()));
    const QRect chart = rig.Form->RChart1->geometry();
    // The chart's geometry is relative to its parent, so the corner is mapped to the form before
    // it is compared with the form's rectangle. In the parent it lies at 416 + 369 - 1 = 784
    // across and 112 + 320 - 1 = 431 down.
    const QPoint bottomRight = rig.Form->RChart1->parentWidget()->mapTo(rig.Form.get(), chart.bottomRight());
    EXPECT_TRUE(rig.Form->rect().contains(bottomRight));
    EXPECT_EQ(rig.Form->findChild<QScrollArea*>()->horizontalScrollBar()->isVisible(), false);
    // A width of 500 is well short of the chart's right edge at 784, so the area has to scroll
    // sideways.
    rig.Form->resize(500, 300);
    QApplication::processEvents();
    EXPECT_TRUE(rig.Form->findChild<QScrollArea*>()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(rig.Form->RChart1->pos(), QPoint(416, 112)) << "controls keep their places";
}

TEST(MainWindow, FocusStartsOnNewSetupAndTabFollowsTheTabOrder) {
    TWindowRig rig;
    rig.Form->show();
    rig.Form->activateWindow();
    // Without an active window focusWidget() may be null, and the key clicks below need a widget
    // to go to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.Form.get()));
    EXPECT_EQ(QApplication::focusWidget(), rig.Form->B_setup);
    std::vector<std::string> visited;
    // There are seven stops, so the seventh press comes back to B_setup and the eighth shows that
    // the cycle repeats.
    for (int press = 0; press < 8; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"B_stop", "E_probab", "Cb_rnd", "E_death", "E_Noise", "Cb_aging",
                                                 "B_setup", "B_stop"}));
}

TEST(ThresholdField, TypingRewritesTheNoiseField) {
    TWindowRig rig;
    QLineEdit* probab = rig.Form->E_probab;
    probab->selectAll();
    // The key replaces the selected text, and the 5 typed later is appended, so the field reads 3
    // and then 35. The noise is the threshold plus 7: 10, then 42.
    QTest::keyClicks(probab, "3");
    EXPECT_EQ(rig.Form->E_Noise->text().toStdString(), "10");
    QTest::keyClicks(probab, "5");
    EXPECT_EQ(rig.Form->E_Noise->text().toStdString(), "42");

    probab->selectAll();
    // Emptying the field is a change too: it is reported once, and the noise keeps the last good
    // result.
    QTest::keyClick(probab, Qt::Key_Backspace);
    EXPECT_EQ(rig.Reports, std::vector<std::string>{"'' is not a valid integer value."});
    EXPECT_EQ(rig.Form->E_Noise->text().toStdString(), "42");
    // The size is tested first because front() on an empty vector is undefined.
    EXPECT_TRUE(rig.Reports.size() == 1 && rig.Captions.front() == ApplicationTitle().toStdString());
}

// Leading blanks and a $ for hexadecimal are accepted, a trailing blank is not. $1A is 26 and
// gives 33; 2147483647 + 7 wraps around 2^32 to -2147483642.
TEST(ThresholdField, EachTextGivesItsNoiseOrItsReport) {
    struct {
        const char* Text;
        const char* Noise;   // nullptr: unchanged
        const char* Report;  // nullptr: none
    } const cases[] = {
        {" 15", "22", nullptr},
        {"15 ", nullptr, "'15 ' is not a valid integer value."},
        {"$1A", "33", nullptr},
        {"-7", "0", nullptr},
        {"2147483647", "-2147483642", nullptr},  // the sum wraps like every integer here
        {"abc", nullptr, "'abc' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        TWindowRig rig;
        // 99 is the result of no case, so finding it afterwards proves that the field was not
        // written.
        rig.Form->E_Noise->setText("99");
        rig.Form->E_probab->setText(QString::fromLatin1(c.Text));
        EXPECT_EQ(rig.Form->E_Noise->text().toStdString(), c.Noise ? c.Noise : "99") << c.Text;
        EXPECT_EQ(rig.Reports, c.Report ? std::vector<std::string>{c.Report} : std::vector<std::string>{}) << c.Text;
    }
}

TEST(Run, DefaultRunStopsAfterTickFiftyAndContinuesWithStartStop) {
    TWindowRig rig;
    EXPECT_EQ(rig.Steps(), "lbl_Steps");
    // The bound of 1000 only keeps a run that never stops from hanging the test; the loop ends
    // because the fiftieth tick disables the timer, 50 being the starting text of E_death.
    EXPECT_EQ(rig.RunWhileEnabled(1000), 50);
    EXPECT_EQ(rig.Steps(), "50");
    EXPECT_FALSE(rig.Form->Timer1->Enabled());

    QTest::mouseClick(rig.Form->B_stop, Qt::LeftButton);
    EXPECT_TRUE(rig.Form->Timer1->Enabled());
    // Here the limit ends the loop, not the timer, and the count goes on from 50 to 80.
    EXPECT_EQ(rig.RunWhileEnabled(30), 30) << "past its end the run does not stop by itself";
    EXPECT_EQ(rig.Steps(), "80");
    QTest::mouseClick(rig.Form->B_stop, Qt::LeftButton);
    EXPECT_FALSE(rig.Form->Timer1->Enabled());
    EXPECT_TRUE(rig.Reports.empty());
}

TEST(Run, DeathOfOneStopsAfterTheFirstTickAndANegativeOneNever) {
    TWindowRig rig;
    // No new setup follows this edit, so the tick has to take the value from the field as it
    // stands.
    rig.Form->E_death->setText("1");
    EXPECT_EQ(rig.RunWhileEnabled(100), 1);
    rig.Form->E_death->setText("-3");
    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    // The click must also have enabled the timer again, or no tick would run; reaching the limit
    // of 100 shows that -3 sets no end.
    EXPECT_EQ(rig.RunWhileEnabled(100), 100);
}

TEST(Run, NewSetupDuringARunStartsAgainAndKeepsTheLabelUntilTheNextTick) {
    TWindowRig rig;
    for (int tick = 0; tick < 12; ++tick) rig.Tick();
    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    EXPECT_EQ(rig.Form->Model().StepCount, 0);
    EXPECT_TRUE(rig.Form->Timer1->Enabled());
    EXPECT_EQ(rig.Steps(), "12");
    // Indices run from 0 to 100, so [50][50] is the middle cell, with 50 cells on either side.
    EXPECT_EQ(rig.Form->Model().Cells[50][50].Potential, 1.0L);
    rig.Tick();
    EXPECT_EQ(rig.Steps(), "1");
}

TEST(Run, FailingSetupLeavesTheTimerAsItWas) {
    TWindowRig rig;
    rig.RunWhileEnabled(1000);  // stopped after 50
    rig.Form->E_death->setText("5x");
    QTest::mouseClick(rig.Form->B_setup, Qt::LeftButton);
    EXPECT_EQ(rig.Reports, std::vector<std::string>{"'5x' is not a valid integer value."});
    EXPECT_FALSE(rig.Form->Timer1->Enabled());
    // The count was 50, so the setup resets the model before it fails on the death field. It never
    // gets as far as enabling the timer.
    EXPECT_EQ(rig.Form->Model().StepCount, 0);
    EXPECT_EQ(rig.Form->RChart1->Items().size(), 1u);
}

TEST(Run, ZeroDeathReportsOnceAChangeWhileNothingAdvances) {
    TWindowRig rig;
    for (int tick = 0; tick < 5; ++tick) rig.Tick();
    rig.Form->E_death->setText("0");
    // The rig's shower then runs a nested event loop for 30 ms, in which a due timer may tick
    // while the first report is still open.
    rig.BoxMilliseconds = 30;  // while a box is open the real timer keeps falling due
    for (int tick = 0; tick < 4; ++tick) rig.Tick();
    // The vector holds one copy of the text: of the four ticks the first fails, and the other
    // three return without a report.
    EXPECT_EQ(rig.Reports, std::vector<std::string>(1, "Floating point division by zero."));
    EXPECT_TRUE(rig.Form->TicksWaitForUser()) << "after the box, ticks wait for the user";
    EXPECT_TRUE(rig.Form->Timer1->Enabled());

    rig.Form->E_death->setText("00");  // still 0: the next tick fails once more
    for (int tick = 0; tick < 4; ++tick) rig.Tick();
    EXPECT_EQ(rig.Reports, std::vector<std::string>(2, "Floating point division by zero."));
    // The rig counts the boxes open at once, so a tick inside the nested loop that opened a second
    // one would make this 2.
    EXPECT_EQ(rig.MostOpenBoxes, 1);
    // A failing tick must not count as a step: both numbers stay at 5 and the next good tick shows
    // 6.
    EXPECT_EQ(rig.Form->Model().StepCount, 5);
    EXPECT_EQ(rig.Steps(), "5");

    rig.Form->E_death->setText("50");
    rig.BoxMilliseconds = 0;
    rig.Tick();
    EXPECT_EQ(rig.Steps(), "6");
}

// Whatever failed (a tick, the threshold's change, a setup), the box is
// followed by ticks that wait, and each kind of user input ends the wait.
TEST(Run, AfterAnyBoxTicksWaitUntilTheUserActs) {
    // Fail brings about the error and Act is the input that ends the wait. Act need not cure the
    // cause: the check box is clicked while the noise field still holds x.
    struct {
        const char* Failure;
        std::function<void(TForm1&)> Fail;
        const char* Input;
        std::function<void(TForm1&)> Act;
    } const cases[] = {
        {"tick", [](TForm1& f) { f.E_Noise->setText("x"); }, "check box",
         [](TForm1& f) { QTest::mouseClick(f.Cb_aging, Qt::LeftButton); }},
        {"threshold change", [](TForm1& f) { f.E_probab->setText(""); }, "field",
         [](TForm1& f) { QTest::keyClicks(f.E_probab, "2"); }},
        {"setup", [](TForm1& f) {
             f.E_death->setText("z");
             QTest::mouseClick(f.B_setup, Qt::LeftButton);
         }, "button", [](TForm1& f) { QTest::mouseClick(f.B_stop, Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        TWindowRig rig;
        rig.Tick();
        c.Fail(*rig.Form);
        // In the first case this tick is the one that fails; in the other two the box has already
        // been shown, and the tick has to be swallowed. One report is right for all three.
        rig.Tick();
        EXPECT_EQ(rig.Reports.size(), 1u) << c.Failure;
        EXPECT_TRUE(rig.Form->TicksWaitForUser()) << c.Failure;
        c.Act(*rig.Form);
        EXPECT_FALSE(rig.Form->TicksWaitForUser()) << c.Failure << ", then the user touches a " << c.Input;
    }
}

TEST(Run, ClosingWhileRunningRunsFormDestroyOnce) {
    TWindowRig rig;
    rig.Form->show();
    EXPECT_TRUE(TWindowRig::RunEventLoopUntil([&] { return rig.Form->Model().StepCount > 0; }))
        << "the real timer drives the run";
    EXPECT_TRUE(rig.Form->close());
    // Gives events posted by the close time to be delivered. Destroying the form afterwards must
    // not make the call a second time.
    TWindowRig::RunEventLoop(20);
    rig.Form.reset();
    EXPECT_EQ(rig.FormDestroyCalls, 1);
}

TEST(ErrorReport, TheBoxShowsTheMessageWithItsStopUnderTheApplicationTitle) {
    TErrorReport::SetShower(nullptr);  // the real box
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool openWhileShown = false;
    // Queued before Show, because Show does not return while the box is open: the callback runs in
    // the box's own event loop and its click on OK lets Show go on.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        openWhileShown = TErrorReport::IsOpen();
        box->button(QMessageBox::Ok)->click();
    });
    TErrorReport::Show(nullptr, QStringLiteral("Floating point division by zero"));
    EXPECT_EQ(text.toStdString(), "Floating point division by zero.");
    EXPECT_EQ(caption, ApplicationTitle());
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(openWhileShown);
    EXPECT_FALSE(TErrorReport::IsOpen());
}

// In character codes '.' is 46. ')' is 41 and '%' is 37, so they get no stop; '/' is 47 and does.
// A final stop is not after itself, so it is not doubled, and an empty text stays empty.
TEST(ErrorReport, FullStopOnlyAfterCharactersThatSortAfterIt) {
    EXPECT_EQ(ReportText("value").toStdString(), "value.");
    EXPECT_EQ(ReportText("done.").toStdString(), "done.");
    EXPECT_EQ(ReportText("(x)").toStdString(), "(x)");
    EXPECT_EQ(ReportText("50%").toStdString(), "50%");
    EXPECT_EQ(ReportText("/").toStdString(), "/.");
    EXPECT_EQ(ReportText("").toStdString(), "");
}

// A long message is shown by its beginning and end, cut between characters:
// never inside a surrogate pair, never between a letter and its accent.
TEST(ErrorReport, LongMessagesAreCutBetweenCharacters) {
    const QString emoji = QString::fromUtf8("\U0001F600");  // two UTF-16 units
    const QString accented = QStringLiteral("e\u0301");      // e and a combining acute
    for (const QString& unit : {emoji, accented}) {
        // The messages are 1402 or 1404 units long. The extra x moves each two-unit character by
        // one place, so a cut at a fixed index would split a pair at one of the offsets.
        for (const qsizetype offset : {0, 1}) {
            const QString message = QString(offset, QLatin1Char('x')) + unit.repeated(701) + QString(offset, QLatin1Char('y'));
            const QString shown = ShortenedForDisplay(message);
            EXPECT_LT(shown.size(), 700);
            EXPECT_TRUE(shown.contains(QStringLiteral(" \u2026 ")));
            EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));
            for (qsizetype i = 0; i < shown.size(); ++i) {
                const bool paired = !shown[i].isHighSurrogate() || (i + 1 < shown.size() && shown[i + 1].isLowSurrogate());
                const bool pairedBefore = !shown[i].isLowSurrogate() || (i > 0 && shown[i - 1].isHighSurrogate());
                // The accent has to follow its letter directly; one at the start of the tail would
                // have lost its e.
                const bool accentOnE = shown[i] != QChar(0x0301) || (i > 0 && shown[i - 1] == QLatin1Char('e'));
                ASSERT_TRUE(paired && pairedBefore && accentOnE) << "at " << i;
            }
            const qsizetype ellipsis = shown.indexOf(QStringLiteral(" \u2026 "));
            EXPECT_TRUE(message.startsWith(shown.left(ellipsis)));
            // The separator is three units long: blank, ellipsis, blank. What follows it must be
            // the unaltered end of the message.
            EXPECT_TRUE(message.endsWith(shown.mid(ellipsis + 3)));
        }
    }
    EXPECT_EQ(ShortenedForDisplay(QStringLiteral("short")), QStringLiteral("short"));
}

// The cases fit a first letter kept as given with the rest in lower case. Folders go first, so the
// dot in "./" does not end the name.
TEST(ErrorReport, TitleIsTheFileNameUpToItsFirstDotCapitalisedAsGiven) {
    EXPECT_EQ(ApplicationTitleFrom("/usr/bin/orvanta").toStdString(), "orvanta");
    EXPECT_EQ(ApplicationTitleFrom("C:/Programs/ORVANTA.EXE").toStdString(), "Orvanta");
    EXPECT_EQ(ApplicationTitleFrom("OrVanTa").toStdString(), "Orvanta");
    EXPECT_EQ(ApplicationTitleFrom("./my.app.bin").toStdString(), "my");
}

}  // namespace
}  // namespace orvanta::testing
