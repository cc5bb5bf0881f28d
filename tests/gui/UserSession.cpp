// Orvanta as a user meets it: the real program in a real X server (Xvfb),
// driven by real input events from xdotool at a user's pace, in a user's order:
// clicks, keys, the OK of an error box, the window covered and shown again,
// the window closed. CTest runs each scenario under xvfb-run.
//   orvanta_user_session lockout|expose
// Prints what failed and exits with 1 if anything did.
#include "CellForm.h"
#include "Orvanta.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

using orvanta::TForm1;

namespace {

int Failures = 0;

void Check(bool condition, const std::string& what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!condition) ++Failures;
}

// The user's hands: xdotool, through the X server like any keyboard and mouse.
void Xdotool(const QStringList& arguments) {
    if (QProcess::execute(QStringLiteral("xdotool"), arguments) != 0) Check(false, "xdotool ran");
}

void ClickOn(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QStringLiteral("1")});
}

// Keys one after the other, as "ctrl+a BackSpace".
void PressKeys(const QString& keys) {
    Xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")} +
            keys.split(QLatin1Char(' ')));
}

void Type(const QString& text) {
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("150"), text});
}

// A window manager closes a window by asking it to (WM_DELETE_WINDOW); this
// asks the same way, as the close button of the title bar would.
void AskToClose(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

int OpenBoxes() {
    int boxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++boxes;
    return boxes;
}

QString BoxText() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box->text();
    return {};
}

// The user's session: steps one after the other, each after a pause, or as
// soon as what it waits for holds. Runs in the event loop, so it goes on while
// an error box runs its own loop.
class TSession {
public:
    TSession& Then(int pauseMs, std::function<void()> step) {
        Steps_.push_back({pauseMs, std::move(step), {}, {}});
        return *this;
    }
    // A bound against a hang, never a moment to act at: a slow machine waits.
    TSession& WaitUntil(std::function<bool()> condition, const std::string& what, int timeoutMs = 60000) {
        Steps_.push_back({timeoutMs, {}, std::move(condition), what});
        return *this;
    }
    void Start() { Next(); }

private:
    struct TStep {
        int Ms;
        std::function<void()> Do;
        std::function<bool()> Until;
        std::string What;
    };

    void Next() {
        if (Steps_.empty()) return;
        TStep step = std::move(Steps_.front());
        Steps_.pop_front();
        if (step.Do) {
            QTimer::singleShot(step.Ms, qApp, [this, step] {
                step.Do();
                Next();
            });
            return;
        }
        Poll(step, step.Ms);
    }
    void Poll(TStep step, int msLeft) {
        if (step.Until()) {
            Next();
            return;
        }
        if (msLeft <= 0) {
            Check(false, "in time: " + step.What);
            Next();
            return;
        }
        QTimer::singleShot(20, qApp, [this, step, msLeft] { Poll(step, msLeft - 20); });
    }

    std::deque<TStep> Steps_;
};

// A field that makes every tick fail, while the run goes: one box, and after
// its OK the window is the user's again: fields can be fixed, the run goes on
// by itself, and the window closes right after an OK.
void Lockout(TForm1& form, TSession& user) {
    const auto steps = [&form] { return form.Model().StepCount; };
    auto frozenAt = std::make_shared<std::int32_t>(0);
    user.WaitUntil([&form] { return !form.Timer1->Enabled(); }, "the first run ends at step 50")
        .Then(200, [&form] { ClickOn(form.E_death); })
        .Then(100, [] { PressKeys(QStringLiteral("ctrl+a")); })
        .Then(100, [] { Type(QStringLiteral("1000000")); })
        .Then(100, [&form] { ClickOn(form.B_stop); })
        .WaitUntil([=] { return steps() > 100; }, "the run goes on past step 100")
        // The user empties "die with age :" to type a new number.
        .Then(100, [&form] { ClickOn(form.E_death); })
        .Then(100, [] { PressKeys(QStringLiteral("ctrl+a BackSpace")); })
        .WaitUntil([] { return OpenBoxes() == 1; }, "an error box opens")
        .Then(500, [=, &form] {
            Check(OpenBoxes() == 1, "one box, never a second on top");
            Check(BoxText() == QStringLiteral("'' is not a valid integer value."), "the box says what is wrong");
            *frozenAt = steps();
        })
        .Then(100, [] { PressKeys(QStringLiteral("Return")); })  // OK
        .Then(600, [=, &form] {
            Check(OpenBoxes() == 0, "after OK no box opens again by itself");
            Check(form.Timer1->Enabled(), "the timer stays enabled");
            Check(steps() == *frozenAt, "nothing advances while the field is empty");
        })
        .Then(100, [&form] { ClickOn(form.E_death); })  // the user clicks into the field and types
        .Then(100, [] { Type(QStringLiteral("2000")); })
        .WaitUntil([=] { return steps() > *frozenAt + 20; }, "the run resumes by itself once the text is valid")
        .Then(100, [&form] { Check(OpenBoxes() == 0 && form.E_death->text() == QStringLiteral("2000"), "the field holds what was typed, no box"); })
        // The threshold field reports its own change; one box a keystroke.
        .Then(100, [&form] { ClickOn(form.E_probab); })
        .Then(100, [] { PressKeys(QStringLiteral("ctrl+a BackSpace")); })
        .WaitUntil([] { return OpenBoxes() == 1; }, "the emptied threshold is reported")
        .Then(300, [] { PressKeys(QStringLiteral("Return")); })
        .Then(600, [&form] {
            Check(OpenBoxes() == 0, "one keystroke, one box");
            Check(form.E_Noise->text() == QStringLiteral("27"), "the noise field is kept");
        })
        .Then(100, [&form] { ClickOn(form.E_probab); })
        .Then(100, [] { Type(QStringLiteral("30")); })
        .WaitUntil([&form] { return form.E_Noise->text() == QStringLiteral("37"); },
                   "the threshold rewrites the noise field again")
        .Then(0, [=] { *frozenAt = steps(); })
        .WaitUntil([=] { return steps() > *frozenAt + 20; }, "the run goes on")
        // A box, its OK, and at once the window is closed.
        .Then(100, [&form] { ClickOn(form.E_death); })
        .Then(100, [] { PressKeys(QStringLiteral("ctrl+a 0")); })
        .WaitUntil([] { return OpenBoxes() == 1; }, "\"die with age :\" 0 is reported")
        .Then(300, [] { PressKeys(QStringLiteral("Return")); })
        .Then(150, [&form] { AskToClose(&form); });
}

// The run's last segment reaches the screen when the window system next asks
// for the chart: here, when the window is mapped again.
void Expose(TForm1& form, TSession& user) {
    user.WaitUntil([&form] { return !form.Timer1->Enabled(); }, "the first run ends at step 50")
        .Then(500, [&form] {
            Check(form.RChart1->Items().size() == 51, "50 segments in the list");
            Check(form.RChart1->LinesOnScreen() == 49, "49 of them on the screen");
        })
        .Then(100, [&form] { Xdotool({QStringLiteral("windowunmap"), QStringLiteral("--sync"), QString::number(form.winId())}); })
        .Then(300, [&form] { Xdotool({QStringLiteral("windowmap"), QStringLiteral("--sync"), QString::number(form.winId())}); })
        .WaitUntil([&form] { return form.RChart1->LinesOnScreen() == 50; }, "all 50 on the screen after the window is mapped again")
        .Then(300, [&form] { AskToClose(&form); });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario != "lockout" && scenario != "expose") {
        std::fprintf(stderr, "usage: orvanta_user_session lockout|expose\n");
        return 2;
    }
    TSession user;
    int destroyed = 0;
    const int exitCode = orvanta::Orvanta(argc, argv, [&](TForm1& form) {
        form.OnFormDestroyed = [&destroyed] { ++destroyed; };
        if (scenario == "lockout") Lockout(form, user);
        if (scenario == "expose") Expose(form, user);
        // Whatever happens, the session ends.
        QTimer::singleShot(480000, qApp, [] {
            Check(false, "the session ended in time");
            QApplication::exit(3);
        });
        user.Start();
    });
    Check(exitCode == 0, "the program ends with code 0 when its window is closed");
    Check(destroyed == 1, "FormDestroy ran once");
    std::printf("%s\n", Failures == 0 ? "PASSED" : "FAILED");
    return Failures == 0 ? 0 : 1;
}
