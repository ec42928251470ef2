#pragma once
// What the window tests share: a temporary folder, a pseudo-terminal whose far end the
// test plays, a hive written from the test, the memo's text, a decoder sink that
// records, and ways to answer the modal boxes and the settings dialog.

#include "platform/SysUtils.h"
#include "protocol/ReadoutDecoder.h"
#include "tests/support/TestFolder.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;
class QDialog;

// Changes the window's read-out settings as the settings dialog would.
template <typename Form, typename Edit> void EditSettings(Form& form, Edit edit) {
    auto settings = form.ReadoutSettings();
    edit(settings);
    form.SetReadoutSettings(settings);
}

// A temporary folder of the window tests' own.
class TTempDir : public TestFolder {
public:
    TTempDir() : TestFolder("tiravel-app") {}
};

// The master side of a pseudo-terminal; the window opens the slave by its path.
class TPseudoTerminal {
public:
    TPseudoTerminal();
    ~TPseudoTerminal();
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;
    const std::string& SlavePath() const { return FSlavePath; }
    void Write(std::string_view bytes);
    // Reads until count bytes have come or the generous timeout has passed, serving
    // the window's event loop meanwhile.
    std::string ReadAtLeast(size_t count);
    // Whatever has arrived by now, without waiting.
    std::string ReadAvailable();

private:
    std::string ReadUpTo(size_t count);

    int FMaster = -1;
    std::string FSlavePath;
};

// Writes the current user's hive (REGEDIT4) with the given value lines under the key of
// the stored settings, in the folder that XDG_CONFIG_HOME names.
void WriteHive(const std::vector<std::string>& valueLines);
std::string HiveText();

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

// The memo's text with every line break as '\n'.
QString MemoText(const QPlainTextEdit& memo);
// The text the memo shows for the given bytes (Latin-1, every line break as '\n').
QString AsMemoText(std::string_view bytes);

struct TRecordingSink : IReadoutSink {
    std::string Memo;
    std::string File;
    void AppendToMemo(std::string_view text) override { Memo.append(text); }
    void AppendToFile(std::string_view bytes) override { File.append(bytes); }
};

// Serves the event loop until done() holds or the generous timeout has passed.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs answer on the dialog once it is shown modally (from inside its own loop).
void AnswerWhenShown(QDialog& dialog, std::function<void(QDialog&)> answer);

// A read-out of the device: header with serial number and count, the first record on
// the header line, records further records lines, and a closing line.
std::string MakeReadout(int records);
