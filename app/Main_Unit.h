#pragma once
// The main window: connects and disconnects the serial port, opens the output file for
// appending, sends the read and clear commands, shows every read-out in its memo and
// appends it to the output file, and opens the settings dialog from its menu.
//
// The I/O thread hands over whatever has arrived at each poll, so one answer of the
// device comes as many blocks split anywhere. The window joins them into a read-out and
// decodes it as one text. A read-out ends when the line has been quiet for ReadoutGapMs,
// when a command is sent, when the window disconnects the port, and when the window
// closes.

#include "CommPort.h"
#include "CommThread_Unit.h"
#include "DeviceMap.h"
#include "Formposreg.h"
#include "ReadoutDecoder.h"
#include "StoredSettings.h"
#include "SysUtils.h"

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

// Real adapters hand the bytes of one answer over in chunks every 16 ms or so; a line
// quiet for much longer than that has finished its answer.
constexpr int ReadoutGapMs = 300;

// The automatic mode lets a step that falls due while a read-out is still arriving wait
// for it, but never longer than this: a device that never stops talking must not keep
// a scheduled job running for ever.
constexpr int64_t AutoReadoutWaitLimitMs = 30 * 60 * 1000;

// What ended a read-out.
enum class TReadoutEnd { QuietGap, Command, Disconnect, Close };

struct TFinishedReadout {
    TReadoutEnd EndedBy = TReadoutEnd::QuietGap;
    ReadoutStatus Status;       // a decoding error, if one ended its output
    bool FileWritesOk = false;  // the output file was open and took every write whole
    uint64_t BytesReceived = 0; // bytes that came off the line
    uint64_t BytesWritten = 0;  // bytes written to the output file
};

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
    // appending; a file that does not exist is created. Never truncates. OutputFile is
    // -1 when that fails.
    void OpenOutputFile();
    // Each ends the read-out in progress, then sends its frame.
    void SendReadCommand();
    void SendClearCommand();
    // Closes the window: disconnects, closes the output file, stops the I/O thread.
    void Close();

    // Called with every block the I/O thread has read.
    void CommThreadReceive(const AnsiString& Data);

    // Bytes of a read-out have arrived and it has not ended yet.
    bool ReadoutInProgress() const;
    // Every read-out that has ended, oldest first.
    const std::vector<TFinishedReadout>& FinishedReadouts() const { return FFinished; }

    int OutputFile = -1;
    TFormPosReg* PosReg = nullptr; // the process-wide store, held, not owned
    TReadoutSettings Settings;     // the read-out settings, as loaded and as the dialog left them
    std::unique_ptr<TCommThread> CommThread;
    QTimer Timer1; // drives the automatic read-out mode

    // The automatic mode's state: timer events counted, and whether the first phase
    // (read, optional clear) is over. One window, so one pair in the process.
    int32_t AutoTicks = 0;
    bool AutoSecondRound = false;
    // How long a step of the automatic mode waits for a read-out still arriving.
    int64_t AutoWaitLimitMs = AutoReadoutWaitLimitMs;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class TMemoAndFileSink : public IReadoutSink {
    public:
        explicit TMemoAndFileSink(TMain_Form& form) : FForm(form) {}
        void AppendToMemo(std::string_view text) override;
        void AppendToFile(std::string_view bytes) override;

    private:
        TMain_Form& FForm;
    };

    void FormCreate();
    void FormClose();
    void ConnectSignals();
    void PlaceWindow();
    void ApplyLineParameters();
    void UpdateConnectCaption();
    // Disconnects the port, takes in the blocks read before the port closed, and ends
    // the read-out in progress.
    void DisconnectPort(TReadoutEnd reason);
    void SendCommand(char letter);
    ReadoutOptions CurrentReadoutOptions() const;
    void ReadoutGapElapsed();
    void BeginReadoutRecord();
    void EndReadout(TReadoutEnd reason);
    void WriteToOutputFile(std::string_view bytes);
    // The memo gets the text of a whole block at once, appended at its end.
    void FlushMemo(bool readoutEnded);
    void AppendToMemoEnd(const QString& text);
    // The automatic mode's steps.
    void AutoReadStep();
    void AutoClearStep();
    bool AutoStepMustWait();
    bool ClearRequested() const;
    bool ReadoutOfThisRunSaved() const;

    Ui::TMain_Form* ui;
    TEinstellForm* FEinstellForm = nullptr; // owned as a child of this window
    TMemoAndFileSink FSink{*this};
    TReadoutDecoder FDecoder{FSink};
    QTimer FReadoutGapTimer;
    std::string FPendingMemoText;
    TFinishedReadout FCurrent;
    std::vector<TFinishedReadout> FFinished;
    bool FClosed = false;
    size_t FAutoFirstReadout = 0; // index of the first read-out after the read command
    QElapsedTimer FAutoWait;      // running while a step waits for a read-out
};

// The main window of the process, set when the entry creates it.
extern TMain_Form* Main_Form;
