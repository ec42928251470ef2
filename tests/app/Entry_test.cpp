// The process entry, run the way main runs it: each test makes and ends its own
// application object inside RunApplication.
#include "app/Application.h"
#include "platform/Params.h"
#include "tests/support/Environment.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs RunApplication inside the test process and collects the texts of reported errors in Errors,
// so that no box has to be answered. Tests that need the real reporting remove the hook first.
class EntryTest : public testing::Test {
protected:
    void SetUp() override {
        SetShowExceptionHook([this](const AnsiString& text) { Errors.push_back(text); });
    }
    void TearDown() override {
        // The exception hook captures this fixture, so it has to go before the fixture does.
        SetShowExceptionHook({});
        SetShowMessageHook({});
    }

    // Builds a command line as main would receive it and returns the exit status. With {"x",
    // "second"}, Argc is 3 and Argv has four entries, the last a null pointer that is not counted.
    int Run(const TMainFormFactory& factory, std::vector<const char*> arguments = {}) {
        Arguments = {"tiravel"};
        Arguments.insert(Arguments.end(), arguments.begin(), arguments.end());
        Argv.clear();
        // The pointers are taken after the last insertion, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (std::string& a : Arguments)
            Argv.push_back(a.data());
        Argv.push_back(nullptr);
        Argc = static_cast<int>(Arguments.size());
        return RunApplication(Argc, Argv.data(), factory);
    }

    // A window that closes itself once the event loop runs, ending the loop.
    static std::unique_ptr<QWidget> SelfClosingWindow() {
        auto window = std::make_unique<QWidget>();
        // A zero timer fires once an event loop runs, not here, so the factory can still hand the
        // window over. With the window as context, the timer is dropped if the window is destroyed
        // first.
        QTimer::singleShot(0, window.get(), &QWidget::close);
        return window;
    }

    std::vector<AnsiString> Errors;
    // Members rather than locals of Run, so the storage behind argv outlives the call; the next
    // Run rebuilds it.
    std::vector<std::string> Arguments;
    std::vector<char*> Argv;
    int Argc = 0;
};

// Platform exceptions are shown with their own text, derived ones included. Anything else, even a
// thrown int, is reported once with an empty text.
TEST_F(EntryTest, errorEscapingConstruction_isShown_andTheExitStatusIsZero) {
    const struct {
        const char* name;
        std::function<void()> raise;
        const char* shown;
    } cases[] = {
        {"platform exception", [] { throw Exception("Timer refused"); }, "Timer refused"},
        {"derived exception", [] { throw EConvertError("'x' is not an integer"); },
         "'x' is not an integer"},
        {"other error", [] { throw std::runtime_error("not the platform's"); }, ""},
        {"not an exception", [] { throw 42; }, ""},
    };
    for (const auto& c : cases) {
        Errors.clear();
        bool constructed = false;
        // The return type is spelled out because nullptr alone would not deduce to a unique_ptr.
        // The flag after raise() stays false when the exception really leaves the factory.
        const int status = Run([&]() -> std::unique_ptr<QWidget> {
            c.raise();
            constructed = true;
            return nullptr;
        });
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_FALSE(constructed) << c.name;
        EXPECT_EQ(Errors, std::vector<AnsiString>{c.shown}) << c.name;
    }
}

TEST_F(EntryTest, errorInAnEventHandler_isShown_andTheLoopGoesOn) {
    bool ranAfterTheError = false;
    const int status = Run([&] {
        auto window = std::make_unique<QWidget>();
        // Qt does not carry exceptions through its event loop, so this one has to be caught around
        // the delivery of the event. The second timer, 20 ms later, can then still run and close
        // the window.
        QTimer::singleShot(0, window.get(), [] { throw Exception("im Handler"); });
        // The raw pointer is copied into the lambda because the local unique_ptr is gone by the
        // time the timer fires.
        QTimer::singleShot(20, window.get(), [&, w = window.get()] {
            ranAfterTheError = true;
            w->close();
        });
        return window;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ranAfterTheError);
    EXPECT_EQ(Errors, std::vector<AnsiString>{"im Handler"});
}

TEST_F(EntryTest, mainWindowClosed_endsTheLoop_withStatusZero_andTheCommandLineRecorded) {
    // Starts at -1, which no count can be, so a factory that was not called would show. The
    // program name is not counted: two arguments give 2.
    int arguments = -1;
    const int status = Run(
        [&] {
            arguments = ParamCount();
            return SelfClosingWindow();
        },
        {"x", "second"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(arguments, 2);
    EXPECT_EQ(ParamStr(1), "x");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(EntryTest, messageBoxes_areCaptionedWithTheApplicationTitle) {
    // Takes away the hook from SetUp, so that ShowException opens a real box whose title and icon
    // can be read.
    SetShowExceptionHook({});
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon;
    };
    std::vector<Seen> seen;
    const auto answerNextBox = [&] {
        // Has to be queued before the box opens: a modal box blocks its caller in an event loop of
        // its own, and that loop fires the timer. Queued afterwards, it would leave the box
        // waiting for a click.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen.push_back({box->windowTitle(), box->text(), box->icon()});
            box->accept();
        });
    };
    Run([&] {
        answerNextBox();
        ShowMessage("Noch keine Ausgabedatei angegeben");
        answerNextBox();
        ShowException("");
        return SelfClosingWindow();
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, ApplicationTitle);
    EXPECT_EQ(seen[0].text, "Noch keine Ausgabedatei angegeben");
    EXPECT_EQ(seen[1].title, ApplicationTitle);
    EXPECT_EQ(seen[1].text, "");
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
}

// An empty variable counts the same as an unset one. Either kind of display leaves the platform
// alone, and a platform already named, such as "minimal", is kept even without a display.
TEST_F(EntryTest, withoutDisplay_theOffscreenPlatformIsChosen_otherwiseNothingIsSet) {
    const struct {
        const char *display, *wayland, *platform, *expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "offscreen"}, {"", "", "", "offscreen"},
        {":0", nullptr, nullptr, nullptr},        {nullptr, "wayland-0", nullptr, nullptr},
        {nullptr, nullptr, "minimal", "minimal"},
    };
    for (const auto& c : cases) {
        Environment display("DISPLAY", c.display);
        Environment wayland("WAYLAND_DISPLAY", c.wayland);
        Environment platform("QT_QPA_PLATFORM", c.platform);
        ChooseOffscreenPlatformWithoutDisplay();
        const char* chosen = std::getenv("QT_QPA_PLATFORM");
        // Null on either side becomes "(unset)", since a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(chosen ? std::string(chosen) : "(unset)", c.expected ? c.expected : "(unset)")
            << (c.display ? c.display : "-") << ' ' << (c.wayland ? c.wayland : "-");
    }
}

TEST_F(EntryTest, withoutDisplay_theWindowsRunOffscreen) {
    Environment display("DISPLAY", nullptr);
    Environment wayland("WAYLAND_DISPLAY", nullptr);
    Environment platform("QT_QPA_PLATFORM", nullptr);
    QString platformName;
    // The platform name is read inside the factory, while the application object exists.
    EXPECT_EQ(Run([&] {
                  platformName = QGuiApplication::platformName();
                  return SelfClosingWindow();
              }),
              0);
    EXPECT_EQ(platformName, "offscreen");
}

TEST_F(EntryTest, unseenBoxes_goToStandardError_soNothingWaitsForAClick) {
    const struct {
        const char* name;
        const char* platform; // nullptr: no display, the program chooses offscreen itself
        std::vector<const char*> arguments;
        int status; // an error that escaped fails the automatic mode's run
    } cases[] = {
        {"no display", nullptr, {}, 0},
        {"automatic mode offscreen", "offscreen", {"x"}, 1},
    };
    // Without the recording hook the program picks the way of reporting itself. A box opened here
    // would block the test, as nothing is queued to answer it.
    SetShowExceptionHook({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment display("DISPLAY", nullptr);
        Environment wayland("WAYLAND_DISPLAY", nullptr);
        Environment platform("QT_QPA_PLATFORM", c.platform);
        testing::internal::CaptureStderr();
        const int status = Run(
            []() -> std::unique_ptr<QWidget> {
                // Covers both routes in one run: a plain message first, then an error that escapes
                // the factory before there is a window.
                ShowMessage("Noch keine Ausgabedatei angegeben");
                throw Exception("Fehler beim Start");
            },
            c.arguments);
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        // Each text is expected as a full line with the application title in front, for example
        // the title, a colon, a space and "Fehler beim Start".
        for (const char* text : {"Noch keine Ausgabedatei angegeben", "Fehler beim Start"})
            EXPECT_NE(shown.find(std::string(ApplicationTitle) + ": " + text + "\n"),
                      std::string::npos)
                << shown;
    }
}

// At namespace scope because Qt takes a plain function pointer as message handler, which cannot
// capture a local vector.
std::vector<std::string> passedOn;

void RecordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    passedOn.push_back(message.toStdString());
}

TEST(QuietMessageHandler, dropsExactlyTheTwoHarmlessWarnings_andPassesEveryOtherMessageOn) {
    passedOn.clear();
    // Installed first, so that it is the handler the quiet one passes messages on to. In the
    // opposite order it would replace the quiet handler and record everything.
    qInstallMessageHandler(RecordMessage);
    InstallQuietMessageHandler();
    InstallQuietMessageHandler(); // twice: still one link in the chain
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qWarning("This plugin does not support propagateSizeHints()");
    // From here on come near misses that must get through: another QStandardPaths warning, the
    // harmless text with a word added, and the exact harmless text at info instead of warning
    // level.
    qWarning("QStandardPaths: wrong permissions on runtime directory /tmp/x");
    qWarning("This plugin does not support propagateSizeHints() here");
    qInfo("This plugin does not support propagateSizeHints()");
    qCritical("a real failure");
    // A null pointer restores Qt's default handler, so later tests do not write into passedOn.
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(passedOn, (std::vector<std::string>{
                            "QStandardPaths: wrong permissions on runtime directory /tmp/x",
                            "This plugin does not support propagateSizeHints() here",
                            "This plugin does not support propagateSizeHints()",
                            "a real failure",
                        }));
}

TEST_F(EntryTest, runOffscreenWithoutRuntimeFolder_printsNothing_butRealWarningsStillShow) {
    // Sets up the conditions for both harmless warnings: no runtime folder, and a window of fixed
    // size on the offscreen platform.
    Environment runtime("XDG_RUNTIME_DIR", nullptr);
    Environment platform("QT_QPA_PLATFORM", "offscreen");
    testing::internal::CaptureStderr();
    const int status = Run([] {
        auto window = std::make_unique<QWidget>();
        QTimer::singleShot(0, window.get(), [w = window.get()] {
            w->setFixedSize(200, 100); // the offscreen platform cannot pass size hints on
            w->close();
        });
        return window;
    });
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");

    // The counterpart to the silent run: a warning raised inside RunApplication still reaches
    // standard error, so the silence above does not come from dropping everything.
    testing::internal::CaptureStderr();
    Run([] {
        qWarning("a real warning");
        return SelfClosingWindow();
    });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a real warning"), std::string::npos);
}

} // namespace

// No application object here: each test's RunApplication makes its own.
int main(int argc, char** argv) {
    // Takes GoogleTest's own flags out of argv. The tests do not see this command line; Run builds
    // one for each call.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
