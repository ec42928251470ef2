#pragma once
// The main window: connects and disconnects the serial port, opens the output file for
// appending, sends the read and clear commands, shows every read-out in its memo and
// appends it to the output file, and opens the settings dialog from its menu.
//
// The I/O thread hands over whatever has arrived at each poll, so one answer of the
// device comes as many blocks split anywhere. The window joins them into a read-out and
// decodes it as one text (TReadoutBook keeps that bookkeeping). A read-out ends when the
// line has been quiet long enough (see TReadoutBook::QuietLimitMs), when a command is
// sent, when the window disconnects the port, and when the window closes.
//
// Drawing the memo for every block cost far more than decoding it: while a read-out
// arrives the memo takes the text of all blocks since its last refresh in one insertion,
// at most every MemoRefreshMs, and the rest at once when the read-out ends. The memo keeps
// the newest MemoLineLimit lines; the output file keeps everything.

#include "app/AutoRunReport.h"
#include "app/ReadoutBook.h"
#include "app/StatusTexts.h"
#include "comm/CommThread_Unit.h"
#include "platform/CommPort.h"
#include "platform/DeviceMap.h"
#include "platform/SysUtils.h"
#include "registry/Formposreg.h"
#include "registry/StoredSettings.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace Ui {
class TMain_Form;
}
class TEinstellForm;
class QCloseEvent;

// The automatic mode lets a step that falls due while a read-out is still arriving wait
// for it, but never longer than this: a device that never stops talking must not keep
// a scheduled job running for ever.
constexpr int64_t AutoReadoutWaitLimitMs = 30 * 60 * 1000;
// While a read-out arrives, the window shows what came at most this often: a person
// reads nothing faster, and a refresh per block only costs drawing.
constexpr int MemoRefreshMs = 100;
// A window nobody can see takes the text when the read-out ends, or in pieces of this
// size, which bound the text waiting for it: the pieces are taken while bytes arrive,
// so they are large enough that an ordinary read-out comes in one.
constexpr size_t UnseenMemoBatchBytes = 16 * 1024 * 1024;
// The status bar's progress is for a person reading it: twice a second is enough, and
// every repaint of the window costs.
constexpr int ProgressRefreshMs = 500;
// A memo line takes about 220 bytes; past this many, the oldest lines make room instead
// of a long session growing the process without end.
constexpr int MemoLineLimit = 200000;
// How often a port whose line was lost is tried again.
constexpr int ReconnectIntervalMs = 1000;

class TMain_Form : public QMainWindow {
    Q_OBJECT

public:
    // api and deviceMapRoots let tests put a fake serial device and a fake machine
    // under the window.
    explicit TMain_Form(ISerialApi& api = SystemSerialApi(),
                        const DeviceMapRoots& deviceMapRoots = DeviceMapRoots(),
                        QWidget* Owner = nullptr);
    ~TMain_Form() override;

    // Handlers of the controls.
    void Connect_ButtonClick();
    void Exit_ButtonClick();
    void Button1Click();
    void Button2Click();
    void EinstellungenClick();
    void Timer1Timer();

    // Closes the output file if one is open and opens OutputFileName anew for
    // appending; a file that does not exist is created. Never truncates. false when
    // that fails (no file is open then).
    bool OpenOutputFile();
    // Each ends the read-out in progress, then sends its frame; false when the frame
    // could not be written whole.
    bool SendReadCommand();
    bool SendClearCommand();
    // Closes the window: disconnects, closes the output file, stops the I/O thread.
    void Close();

    // Called with every block the I/O thread has read.
    void CommThreadReceive(const AnsiString& Data);
    // Called when the device went away (unplugged, its line hung up).
    void CommThreadLineLost();

    // Narrow views for the tests and tools that drive the window.
    TCommThread& Thread() const { return *CommThread; }
    TFormPosReg* SettingsStore() const { return PosReg; }
    const TReadoutSettings& ReadoutSettings() const { return Settings; }
    void SetReadoutSettings(const TReadoutSettings& settings) { Settings = settings; }
    const TReadoutBook& Readouts() const { return FReadouts; }
    bool ReadoutInProgress() const { return FReadouts.InProgress(); }
    bool OutputFileOpen() const { return FReadouts.OutputFileOpen(); }
    QTimer& AutoTimer() { return Timer1; }
    int32_t AutoTickCount() const { return AutoTicks; }
    bool InAutoSecondRound() const { return AutoSecondRound; }
    // How long a step of the automatic mode waits for a read-out still arriving.
    void SetAutoWaitLimitMs(int64_t limit) { FAutoWaitLimitMs = limit; }
    // How many lines the memo keeps, counting the line in progress.
    void SetMemoLineLimit(int lines);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void ConnectSignals();
    void PlaceWindow();
    void ApplyLineParameters();
    void UpdateConnectCaption();
    // Disconnects the port, takes in the blocks read before the port closed, and ends
    // the read-out in progress.
    void DisconnectPort(TReadoutEnd reason);
    // Opens the output file for appending; a file that cannot be opened is reported
    // with its reason and refuses the connect.
    bool OpenOutputFileOrSay();
    bool SendCommand(char letter);
    // Connects the port and says in the status bar how that went, with the reason and
    // the remedy when it failed.
    bool ConnectPort();
    // The device's memory is erased at once only when its records are safe; otherwise
    // the user is asked first.
    bool ClearConfirmed();
    ReadoutOptions CurrentReadoutOptions() const;
    void WatchForQuietLine();
    void ReadoutGapElapsed();
    void EndReadout(TReadoutEnd reason);
    void ShowReadoutProgress();
    void ShowReadoutEnd(const TFinishedReadout& readout);
    void ShowStatus(const std::string& text);
    // After a lost line, the same port is tried once a second until it opens again,
    // Connect is pressed or another port is chosen.
    void TryReconnect();
    // Sets the memo's next refresh going for the text that has arrived.
    void ScheduleMemoRefresh();
    // The memo gets the text that arrived since its last refresh at once, appended at
    // its end.
    void RefreshMemo();
    void FlushMemo(bool readoutEnded);
    void AppendToMemoEnd(const QString& text);
    // The automatic mode's steps.
    void AutoReadStep();
    void AutoClearStep();
    bool AutoStepMustWait();
    bool ClearRequested() const;
    bool AutoSettingsPresent();
    void RefuseAutoClear(TClearRefusal why);
    // Judges the run, reports it and sets the exit status.
    void AutoFinish();
    void JudgeAutoReadout();

    Ui::TMain_Form* ui;
    TFormPosReg* PosReg = nullptr; // the process-wide store, held, not owned
    TReadoutSettings Settings;     // the read-out settings, as loaded and as the dialog left them
    std::unique_ptr<TCommThread> CommThread;
    QTimer Timer1; // drives the automatic read-out mode
    // The automatic mode's state: timer events counted, and whether the first phase
    // (read, optional clear) is over. One window, so one pair in the process.
    int32_t AutoTicks = 0;
    bool AutoSecondRound = false;

    TEinstellForm* FEinstellForm = nullptr; // owned as a child of this window
    std::string FPendingMemoText;
    TReadoutBook FReadouts{[this](std::string_view text) { FPendingMemoText.append(text); }};
    QTimer FReadoutGapTimer;  // running while a read-out arrives
    QElapsedTimer FLastBlock; // since the last block arrived; started with the gap timer
    QTimer FMemoRefreshTimer; // running while text waits for the memo's next refresh
    int FMemoLineLimit = MemoLineLimit;
    bool FClosed = false;
    size_t FConnectReadout = 0;   // index of the first read-out since the last connect
    size_t FAutoFirstReadout = 0; // index of the first read-out after the read command
    int64_t FAutoWaitLimitMs = AutoReadoutWaitLimitMs;
    QElapsedTimer FAutoWait; // running while a step waits for a read-out
    TAutoRunReport FAutoReport;
    bool FAutoReadSent = false; // the read command of this run went out whole
    bool FAutoFinished = false;
    TOutputFileFailureFacts FOutputFileFailure; // why the output file last failed to open
    bool FClearAnswerAwaited = false;           // the clear was sent; its short answer is shown
    QElapsedTimer FProgressShown;               // since the progress was last shown
    QTimer FReconnectTimer;
    AnsiString FLostPort; // the port whose line was lost, while it is retried
};

// The main window of the process, set when the entry creates it.
extern TMain_Form* Main_Form;
