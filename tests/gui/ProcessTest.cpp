// Orvanta as a process: started through its real entry, it takes no input from
// its command line, names itself after its executable, closes cleanly, and
// says plainly when there is no display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

// ExitCode means something only when the process ended by itself; RunProgram checks that before it
// fills this in.
struct TRun {
    int ExitCode;
    std::string Output, Errors;
};

// Blocks until the program ends. The checks are EXPECT, not ASSERT, because gtest's ASSERT macros
// can't be used in a function that returns a value; after a failure the caller still gets a TRun.
TRun RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Also false when the program could not be started, not only after the 60 seconds.
    EXPECT_TRUE(process.waitForFinished(60000)) << "the program did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Keeps the inherited variables, such as library paths, and overwrites any platform already
// chosen, so these runs need no display.
QProcessEnvironment Offscreen() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TRun RunProbe(const QStringList& arguments) {
    return RunProgram(QStringLiteral(ORVANTA_PROBE), arguments, Offscreen());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct TShutdown {
    const char* Situation;
    const char* MustPrint;

    // gtest finds this by the argument's type and shows the situation in messages instead of the
    // struct's raw bytes.
    friend void PrintTo(const TShutdown& shutdown, std::ostream* out) { *out << shutdown.Situation; }
};

class ShutdownTest : public ::testing::TestWithParam<TShutdown> {};

TEST_P(ShutdownTest, ClosingTheWindowEndsTheProgramWithCodeZeroAndOneFormDestroy) {
    const TRun run = RunProbe({QString::fromLatin1(GetParam().Situation)});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // The line break is part of the match: without it "FormDestroy 10" would pass as well.
    EXPECT_TRUE(Has(run.Output, "FormDestroy 1\n")) << run.Output;
    EXPECT_TRUE(Has(run.Output, GetParam().MustPrint)) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Situations, ShutdownTest,
                         ::testing::Values(TShutdown{"running", "FormDestroy"},
                                           TShutdown{"error-box", "box: Floating point division by zero."}),
                         [](const auto& info) {
                             // gtest allows no hyphen in a test name, so "error-box" can't serve
                             // as one. Every situation but "running" gets the second name; a third
                             // entry needs its own, since names must be unique.
                             return std::string(info.param.Situation) == "running" ? "WhileRunning"
                                                                                    : "WhileAnErrorBoxIsOpen";
                         });

// Qt's own options would restyle, retitle and mirror the window, and read a
// file; the program hands Qt none of them.
TEST(CommandLine, QtOptionsHaveNoEffect) {
    // Removes itself with its contents at the end of the test, so it has to outlive the run.
    QTemporaryDir directory;
    const QString styleSheet = directory.filePath(QStringLiteral("red.qss"));
    QFile file(styleSheet);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("QWidget { background: red; }");
    // Writes out the buffered text before the other process could read it.
    file.close();
    // The situation stays first, because the probe reads it from argv[1].
    const TRun run = RunProbe({QStringLiteral("arguments"), QStringLiteral("-stylesheet"), styleSheet,
                               QStringLiteral("-reverse"), QStringLiteral("-qwindowtitle"), QStringLiteral("Other")});
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    // The count includes the program's name. Qt would take out the options it knows and leave two,
    // the name and "arguments"; 1 means that not even the plain word reached it.
    EXPECT_TRUE(Has(run.Output, "arguments: 1\n")) << run.Output;
    EXPECT_TRUE(Has(run.Output, "style sheet: ''\n")) << run.Output;
    EXPECT_TRUE(Has(run.Output, "layout: left to right\n")) << run.Output;
    EXPECT_TRUE(Has(run.Output, "window title: Orvanta\n")) << run.Output;
}

// The title comes from the executable's real file name, not from the name the
// caller started it under.
TEST(CommandLine, TheTitleComesFromTheExecutableNotFromTheNameItWasCalledBy) {
    const TRun plain = RunProbe({QStringLiteral("title")});
    EXPECT_TRUE(Has(plain.Output, "title: orvanta_probe\n")) << plain.Output;
    // With -c, bash takes the argument after the command as $0, here the probe's path. exec -a
    // then replaces bash with the probe, with "Other.Name" as its argv[0] and "title" as argv[1].
    const TRun renamed = RunProgram(QStringLiteral("/bin/bash"),
                                    {QStringLiteral("-c"), QStringLiteral("exec -a Other.Name \"$0\" title"),
                                     QStringLiteral(ORVANTA_PROBE)},
                                    Offscreen());
    EXPECT_TRUE(Has(renamed.Output, "title: orvanta_probe\n")) << renamed.Output;
}

// Without a display the program says so in one line, with what to do, and
// ends with code 1.
TEST(CommandLine, WithoutADisplayOneClearLineAndExitCodeOne) {
    struct {
        const char* Display;  // nullptr: not set
        const char* Says;
    } const cases[] = {{nullptr, "DISPLAY is not set"}, {":987", "DISPLAY=:987"}};
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        if (c.Display) environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.Display));
        const TRun run = RunProgram(QStringLiteral(ORVANTA_PROGRAM), {}, environment);
        EXPECT_EQ(run.ExitCode, 1) << run.Errors;
        EXPECT_EQ(run.Errors, std::string("orvanta: no display could be opened (") + c.Says +
                                  "): run it on a display, or without one as xvfb-run -a orvanta\n");
        EXPECT_TRUE(run.Output.empty()) << run.Output;
    }
}

}  // namespace
