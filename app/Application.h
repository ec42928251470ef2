#pragma once
// The application object and the entry's guard: the title that captions the message
// boxes, the two boxes (each through one replaceable function, so tests can answer
// them), the event loop that shows an error escaping a handler and goes on, and the
// start-up that shows an error escaping it and still ends with status 0.

#include "platform/SysUtils.h"

#include <QApplication>
#include <QTranslator>

#include <functional>
#include <memory>

class QWidget;

extern const char* const ApplicationTitle; // "Tiravel - TCommThread Example"

// Shows text in a modal box with an OK button, captioned with the title.
void ShowMessage(const AnsiString& text);
// Shows an error's message in a modal error box captioned with the title; an empty
// message gives an empty box.
void ShowException(const AnsiString& message);

// Asks text in a modal box with the buttons "Ja" and "Nein", "Nein" the default; true
// for "Ja". Where nobody can see the box, the answer is "Nein".
bool AskYesNo(const AnsiString& text);

// Replace the boxes (tests answer them); an empty hook puts the real box back.
using TMessageBoxHook = std::function<void(const AnsiString& text)>;
void SetShowMessageHook(TMessageBoxHook hook);
void SetShowExceptionHook(TMessageBoxHook hook);
using TQuestionBoxHook = std::function<bool(const AnsiString& text)>;
void SetAskYesNoHook(TQuestionBoxHook hook);

// Shows what escaped: the message of a platform Exception, an empty box for anything
// else.
void ShowCurrentException();

class TApplication : public QApplication {
    Q_OBJECT

public:
    // Qt's own texts (the file chooser, the boxes' buttons, the context menus) are in
    // German like the rest, whatever the locale: a scheduled job runs with LANG=C.
    TApplication(int& argc, char** argv);

    // An error thrown by an event handler is shown, and the loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void InstallGermanQtTexts();

    QTranslator FQtTranslator;
};

// Makes the event loop run the calls that the I/O thread hands over (Synchronize, Queue).
void InstallSynchronizeWakeHook();

// Without a display (no DISPLAY, no WAYLAND_DISPLAY and no platform chosen with
// QT_QPA_PLATFORM) the windows go to the offscreen platform, so that the unattended
// mode runs from a scheduled job.
void ChooseOffscreenPlatformWithoutDisplay();
// true when ChooseOffscreenPlatformWithoutDisplay found no display: nobody can see the
// windows of this process.
bool RunsWithoutDisplay();

// Keeps a run that went well quiet: drops Qt's two harmless warnings of a run without
// a display ("QStandardPaths: XDG_RUNTIME_DIR not set, ..." and the offscreen
// platform's "This plugin does not support propagateSizeHints()") and passes every other
// message on to the handler installed before.
void InstallQuietMessageHandler();

// Runs steps inside the entry's guard: an escaping error is shown with ShowException.
// Returns 0 on every path.
int RunGuarded(const std::function<void()>& steps);

// The status the process ends with once the event loop has ended: the automatic mode
// sets what its run achieved; interactive use leaves it at 0.
void SetExitStatus(int status);

using TMainFormFactory = std::function<std::unique_ptr<QWidget>()>;
// The process entry: records the command line, initialises the application object,
// creates the main window with createMainForm, shows it and runs the event loop, all
// inside the guard. Returns the exit status set meanwhile (0 unless the automatic mode
// set one); an error that escaped gives 1 in the automatic mode and 0 otherwise.
int RunApplication(int& argc, char** argv, const TMainFormFactory& createMainForm);
