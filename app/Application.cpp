#include "app/Application.h"

#include "app/AutoRunReport.h"

#include "platform/Classes.h"
#include "platform/Params.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

const char* const ApplicationTitle = "Tiravel - TCommThread Example";

namespace {

TMessageBoxHook messageHook;
TMessageBoxHook exceptionHook;
TQuestionBoxHook questionHook;
int exitStatus = 0;
bool errorShown = false; // an error escaped a handler, was shown, and the loop went on

// Set when the program runs offscreen because there is no display (a scheduled run).
bool choseOffscreenForLackOfDisplay = false;

// Nobody could dismiss a modal box without a screen, and an unattended run would wait
// for that for ever: without a display, and in the automatic mode on a platform that
// shows nothing.
bool NobodyCanSeeBoxes() {
    if (choseOffscreenForLackOfDisplay)
        return true;
    const QString platform = QGuiApplication::platformName();
    const bool showsNothing =
        platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    return showsNothing && ParamCount() != 0;
}

void ShowModalBox(QMessageBox::Icon icon, const AnsiString& text) {
    if (QApplication::instance() == nullptr || NobodyCanSeeBoxes()) {
        // Nothing can be shown: the text goes to the standard error instead.
        std::fprintf(stderr, "%s: %s\n", ApplicationTitle, text.c_str());
        return;
    }
    QMessageBox box(icon, QString::fromUtf8(ApplicationTitle), QString::fromLocal8Bit(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

bool AskInModalBox(const AnsiString& text) {
    if (QApplication::instance() == nullptr || NobodyCanSeeBoxes()) {
        std::fprintf(stderr, "%s: %s (Nein)\n", ApplicationTitle, text.c_str());
        return false;
    }
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(ApplicationTitle),
                    QString::fromUtf8(text), QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QtMessageHandler previousMessageHandler = nullptr;

// A scheduled job mails whatever a run prints: these two say nothing about the run.
bool HarmlessWarning(QtMsgType type, const QString& message) {
    return type == QtWarningMsg &&
           (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
            message == QLatin1String("This plugin does not support propagateSizeHints()"));
}

void QuietMessageHandler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (HarmlessWarning(type, message))
        return;
    if (previousMessageHandler) {
        previousMessageHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool HasValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

void ShowMessage(const AnsiString& text) {
    if (messageHook)
        messageHook(text);
    else
        ShowModalBox(QMessageBox::Information, text);
}

void ShowException(const AnsiString& message) {
    if (exceptionHook)
        exceptionHook(message);
    else
        ShowModalBox(QMessageBox::Critical, message);
}

bool AskYesNo(const AnsiString& text) {
    return questionHook ? questionHook(text) : AskInModalBox(text);
}

void SetAskYesNoHook(TQuestionBoxHook hook) {
    questionHook = std::move(hook);
}

void SetShowMessageHook(TMessageBoxHook hook) {
    messageHook = std::move(hook);
}
void SetShowExceptionHook(TMessageBoxHook hook) {
    exceptionHook = std::move(hook);
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (...) {
        ShowException(AnsiString());
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The desktop matches the window to its menu entry and icon by this name.
    setDesktopFileName(QStringLiteral("de.ardune.Tiravel"));
    InstallGermanQtTexts();
}

void TApplication::InstallGermanQtTexts() {
    const QLocale german(QLocale::German, QLocale::Germany);
    // Dates and sizes in the file chooser follow the default locale.
    QLocale::setDefault(german);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (FQtTranslator.load(german, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        installTranslator(&FQtTranslator);
        return;
    }
    // The program works on, with Qt's own texts in English.
    std::fprintf(stderr, "%s: Qt's German texts (qtbase_de.qm) are missing in %s\n",
                 ApplicationTitle, folder.toLocal8Bit().constData());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        errorShown = true;
        ShowCurrentException();
    }
    return false;
}

void InstallSynchronizeWakeHook() {
    SetSynchronizeWakeHook([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
}

void ChooseOffscreenPlatformWithoutDisplay() {
    choseOffscreenForLackOfDisplay =
        !HasValue("DISPLAY") && !HasValue("WAYLAND_DISPLAY") && !HasValue("QT_QPA_PLATFORM");
    if (choseOffscreenForLackOfDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void InstallQuietMessageHandler() {
    const QtMessageHandler previous = qInstallMessageHandler(QuietMessageHandler);
    // Installing it twice must not make it its own successor.
    if (previous != QuietMessageHandler)
        previousMessageHandler = previous;
}

bool RunsWithoutDisplay() {
    return choseOffscreenForLackOfDisplay;
}

int RunGuarded(const std::function<void()>& steps) {
    try {
        steps();
    } catch (...) {
        ShowCurrentException();
    }
    return 0;
}

void SetExitStatus(int status) {
    exitStatus = status;
}

int RunApplication(int& argc, char** argv, const TMainFormFactory& createMainForm) {
    InstallQuietMessageHandler();
    ChooseOffscreenPlatformWithoutDisplay();
    SetCommandLine(argc, argv);
    // Both outlive the guard, so that its error box still has an application to run in.
    std::unique_ptr<TApplication> application;
    std::unique_ptr<QWidget> mainForm;
    exitStatus = 0;
    errorShown = false;
    bool escaped = false;
    RunGuarded([&] {
        try {
            application = std::make_unique<TApplication>(argc, argv);
            InstallSynchronizeWakeHook();
            mainForm = createMainForm();
            if (mainForm)
                mainForm->show();
            application->exec();
        } catch (...) {
            escaped = true;
            throw;
        }
    });
    mainForm.reset();
    SetSynchronizeWakeHook({});
    application.reset();
    // A scheduled job must not take a run that broke off for one that worked.
    if (ParamCount() == 0)
        return 0;
    if (escaped || (errorShown && exitStatus == 0))
        return static_cast<int>(TRunFailure::Unexpected);
    return exitStatus;
}
