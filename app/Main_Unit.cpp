#include "app/Main_Unit.h"
#include "app/ui_Main_Unit.h"

#include "app/Application.h"
#include "app/FormAnchors.h"
#include "app/SteadyScrollBar.h"
#include "app/WindowPlacement.h"
#include "platform/HiveFile.h"
#include "platform/Params.h"
#include "protocol/CommandFrames.h"
#include "settings_dialog/FormLook.h"
#include "settings_dialog/Unit1.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cerrno>

TMain_Form* Main_Form = nullptr;

namespace {

constexpr int TimerDefaultIntervalMs = 1000;
constexpr int LeftOnScreen = 502;
constexpr int TopOnScreen = 190;
constexpr QSize ClientArea(490, 238);

const char* const NoOutputFileMessage = "Noch keine Ausgabedatei angegeben";

// Of the memo's lines past its limit, the document drops one in this many itself.
constexpr int MemoLinesDroppedByTheDocument = 64;

// The memo grows with the window; the buttons on the right keep their distance to its
// right edge. The anchors belong to the client area.
void AnchorControls(Ui::TMain_Form& form) {
    auto* anchors = new TFormAnchors(*form.centralwidget, ClientArea);
    anchors->Anchor(*form.Receive_Memo,
                    Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    for (QWidget* button : {form.Connect_Button, form.Exit_Button, form.Button2})
        anchors->Anchor(*button, Qt::TopEdge | Qt::RightEdge);
}

// What the status texts say of a read-out that has ended.
TReadoutResult ResultOf(const TFinishedReadout& readout, const AnsiString& outputFile) {
    TReadoutResult result;
    result.Saved = readout.Records;
    if (readout.CountState == AnnouncedCount::Number && readout.Announced >= 0)
        result.Announced = static_cast<uint64_t>(readout.Announced);
    result.Bytes = readout.BytesWritten;
    result.OutputFile = outputFile;
    switch (readout.WhyIncomplete()) {
    case TIncompleteReason::None:
        result.Shortfall = TReadoutShortfall::None;
        break;
    case TIncompleteReason::CutOff:
        result.Shortfall = readout.EndedBy == TReadoutEnd::LineLost
                               ? TReadoutShortfall::LineLost
                               : TReadoutShortfall::Disconnected;
        break;
    case TIncompleteReason::DecodeError:
        result.Shortfall = TReadoutShortfall::BadData;
        result.Detail = readout.Status.Message;
        break;
    case TIncompleteReason::FileNotOpen:
    case TIncompleteReason::FileWrite:
    case TIncompleteReason::FileSync:
        result.Shortfall = TReadoutShortfall::FileFailed;
        result.Detail = SysErrorMessage(readout.FileError != 0 ? readout.FileError : EBADF);
        break;
    case TIncompleteReason::CountUnknown:
        result.Shortfall = TReadoutShortfall::BadData;
        break;
    case TIncompleteReason::CountMismatch:
        result.Shortfall = result.Announced && readout.Records < *result.Announced
                               ? TReadoutShortfall::DeviceSilent
                               : TReadoutShortfall::BadData;
        break;
    }
    return result;
}

bool WrittenButNotSaved(const TFinishedReadout& readout) {
    const TIncompleteReason why = readout.WhyIncomplete();
    return why == TIncompleteReason::FileWrite || why == TIncompleteReason::FileSync;
}

// Leaves the newest limit blocks of the document.
void DropOldestLines(QTextDocument& document, int limit) {
    // The document drops the blocks past its limit one cursor step at a time and lays
    // each out on the way, ten times the cost of cutting them off in one selection. It
    // keeps a small share to drop itself: only what it drops lets it compact its text
    // store, where the text cut off here stays until then.
    const int excess = document.blockCount() - limit;
    const int cut = excess - excess / MemoLinesDroppedByTheDocument - 1;
    if (cut > 0) {
        QTextCursor oldest(&document);
        oldest.beginEditBlock();
        oldest.setPosition(document.findBlockByNumber(cut).position(), QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
        oldest.endEditBlock();
    }
    document.setMaximumBlockCount(limit);
}

} // namespace

TMain_Form::TMain_Form(ISerialApi& api, const DeviceMapRoots& deviceMapRoots, QWidget* Owner)
    : QMainWindow(Owner), ui(new Ui::TMain_Form) {
    // The order below is the one the rest of the program relies on: the dialog needs
    // the thread, and the line parameters are set after the stored port name is loaded.
    // The timer stays disabled until the command line arms it.
    ui->setupUi(this);
    setFont(FormFont(QStringLiteral("MS Sans Serif")));
    FitToCaption(*ui->Label5, Qt::Horizontal | Qt::Vertical);
    AnchorControls(*ui);
    Timer1.setInterval(TimerDefaultIntervalMs);
    FReadoutGapTimer.setSingleShot(true);
    FMemoRefreshTimer.setSingleShot(true);
    FMemoRefreshTimer.setInterval(MemoRefreshMs);
    // A coarse timer may fire a little early; the memo's refreshes keep their distance.
    FMemoRefreshTimer.setTimerType(Qt::PreciseTimer);
    SetMemoLineLimit(MemoLineLimit);
    KeepScrollBarsSteady(*ui->Receive_Memo);
    // Without a display nobody will ever see this window: it draws nothing at all.
    if (RunsWithoutDisplay())
        setUpdatesEnabled(false);
    ConnectSignals();
    PlaceWindow();
    // The I/O thread starts suspended; the first successful connect resumes it.
    CommThread = std::make_unique<TCommThread>(api);
    CommThread->SetDeviceMapRoots(deviceMapRoots);
    // The settings dialog is owned by this window and reaches the same thread.
    FEinstellForm = new TEinstellForm(this);
    EinstellForm = FEinstellForm;
    FEinstellForm->CommThread = CommThread.get();
    CommThread->OnReceive = [this](const AnsiString& block) { CommThreadReceive(block); };
    CommThread->OnLineLost = [this] { CommThreadLineLost(); };
    FEinstellForm->FillPortList(CommThread->GetPortNames(true, false));
    FEinstellForm->ShowPortSettings();
    ui->Receive_Memo->clear();
    PosReg = FormPosReg();
    const TSettingsAccess access = LoadStoredSettings(*PosReg, Settings);
    ApplyLineParameters();
    ShowStatus(access.CanSave ? NotConnectedStatus()
                              : SettingsReadOnlyStatus(hive::CurrentLocation().File, access.Error));
    // Any argument, of any content, arms the automatic mode.
    if (ParamCount() != 0)
        Timer1.start();
}

TMain_Form::~TMain_Form() {
    // A window destroyed without having been closed still lets go of the port and the
    // output file.
    if (!FClosed)
        FormClose();
    CommThread->Stop();
    if (EinstellForm == FEinstellForm)
        EinstellForm = nullptr;
    if (Main_Form == this)
        Main_Form = nullptr;
    delete ui;
}

void TMain_Form::ConnectSignals() {
    connect(ui->Connect_Button, &QPushButton::clicked, this, &TMain_Form::Connect_ButtonClick);
    connect(ui->Exit_Button, &QPushButton::clicked, this, &TMain_Form::Exit_ButtonClick);
    connect(ui->Button1, &QPushButton::clicked, this, &TMain_Form::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TMain_Form::Button2Click);
    connect(ui->Einstellungen, &QAction::triggered, this, &TMain_Form::EinstellungenClick);
    connect(&Timer1, &QTimer::timeout, this, &TMain_Form::Timer1Timer);
    connect(&FReadoutGapTimer, &QTimer::timeout, this, &TMain_Form::ReadoutGapElapsed);
    connect(&FReconnectTimer, &QTimer::timeout, this, &TMain_Form::TryReconnect);
    connect(&FMemoRefreshTimer, &QTimer::timeout, this, &TMain_Form::RefreshMemo);
}

void TMain_Form::PlaceWindow() {
    // The form gives the client area (the part below the menu bar) its fixed size.
    // The status bar below it adds its own height.
    resize(ClientArea.width(),
           ClientArea.height() + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    PlaceWhollyOnScreen(*this, QPoint(LeftOnScreen, TopOnScreen));
}

void TMain_Form::ApplyLineParameters() {
    // The line always runs at 19200 baud, 8 data bits, no parity, one stop bit; only
    // the port's name is a stored setting.
    CommThread->SetStopBits(ONESTOPBIT);
    CommThread->SetParity(NOPARITY);
    CommThread->SetByteSize(8);
    CommThread->SetBaudRate(19200);
    CommThread->SetDeviceName(Settings.ComPort);
}

void TMain_Form::Connect_ButtonClick() {
    // The user takes over from the retrying after a lost line.
    FReconnectTimer.stop();
    if (CommThread->Connected()) {
        // Disconnecting needs no output file name; the file is opened anew and stays
        // open, as every press opens it.
        DisconnectPort(TReadoutEnd::Disconnect);
        OpenOutputFile();
        ShowStatus(NotConnectedStatus());
    } else {
        if (Settings.OutputFileName.empty()) {
            ShowMessage(NoOutputFileMessage);
            return;
        }
        // Without a file to save to, a read-out would reach the memo only, and the next
        // erase would lose the only copy: no connect then.
        if (!OpenOutputFileOrSay())
            return;
        if (ConnectPort())
            FConnectReadout = FReadouts.Finished().size();
    }
    UpdateConnectCaption();
}

bool TMain_Form::ConnectPort() {
    const AnsiString port = CommThread->DeviceName();
    const bool connected = CommThread->Connect();
    const TConnectFailure failure = CommThread->LastConnectFailure();
    if (failure.Step != TConnectStep::None) {
        // A refused line setting still leaves the port open: it is said, not failed.
        const TConnectFailureFacts facts =
            GatherConnectFailure(port, failure, CommThread->GetPortNames(true, false));
        ShowStatus(ConnectFailureStatus(facts));
        if (connected)
            FAutoReport.Note(ConnectFailureLine(facts));
        else
            FAutoReport.Fail(TRunFailure::Port, ConnectFailureLine(facts));
        return connected;
    }
    if (!connected)
        return false;
    // Another program reading the same device takes bytes meant for this one.
    const std::vector<TProcessInfo> others = ProcessesUsingPort(port);
    if (others.empty()) {
        ShowStatus(ConnectedStatus(port));
    } else {
        ShowStatus(SharedPortWarning(port, others));
        FAutoReport.Note(SharedPortNote(port, others));
    }
    return true;
}

void TMain_Form::UpdateConnectCaption() {
    ui->Connect_Button->setText(CommThread->Connected() ? QStringLiteral("Disconnect")
                                                        : QStringLiteral("Connect"));
}

bool TMain_Form::OpenOutputFile() {
    int error = 0;
    if (FReadouts.OpenOutputFile(Settings.OutputFileName, error))
        return true;
    FOutputFileFailure =
        GatherOutputFileFailure(Settings.OutputFileName, TOutputFileAction::Open, error);
    ShowStatus(OutputFileFailureStatus(FOutputFileFailure));
    return false;
}

bool TMain_Form::OpenOutputFileOrSay() {
    if (OpenOutputFile())
        return true;
    ShowMessage(OutputFileFailureStatus(FOutputFileFailure));
    return false;
}

void TMain_Form::DisconnectPort(TReadoutEnd reason) {
    CommThread->Disconnect();
    // A block read just before the port closed may still wait to be handed over; it
    // belongs to the read-out that ends now.
    CheckSynchronize();
    EndReadout(reason);
}

void TMain_Form::Exit_ButtonClick() {
    if (OutputFileOpen())
        DisconnectPort(TReadoutEnd::Disconnect);
    Close();
}

void TMain_Form::Close() {
    close();
}

void TMain_Form::closeEvent(QCloseEvent* event) {
    if (!FClosed) {
        FormClose();
        CommThread->Stop();
    }
    QMainWindow::closeEvent(event);
}

void TMain_Form::FormClose() {
    // The application is ending: no step of the automatic mode runs after this.
    Timer1.stop();
    DisconnectPort(TReadoutEnd::Close);
    FReadouts.CloseOutputFile();
    FClosed = true;
    // However the automatic mode's window closes, the run says what it achieved.
    if (ParamCount() != 0 && !FAutoFinished)
        AutoFinish();
}

void TMain_Form::Button1Click() {
    SendReadCommand();
}

void TMain_Form::Button2Click() {
    if (ClearConfirmed())
        SendClearCommand();
}

bool TMain_Form::ClearConfirmed() {
    const std::vector<TFinishedReadout>& finished = FReadouts.Finished();
    if (ReadoutInProgress())
        return AskYesNo(ClearQuestion(TClearDoubt::StillArriving, {}));
    if (FConnectReadout >= finished.size())
        return AskYesNo(ClearQuestion(TClearDoubt::NothingRead, {}));
    const TFinishedReadout& last = finished.back();
    return last.Complete() || AskYesNo(ClearQuestion(TClearDoubt::LastNotSaved,
                                                     ResultOf(last, FReadouts.OutputFileName())));
}

bool TMain_Form::SendReadCommand() {
    FClearAnswerAwaited = false;
    return SendCommand(ReadDataLetter);
}

bool TMain_Form::SendClearCommand() {
    const bool sent = SendCommand(ClearMemoryLetter);
    FClearAnswerAwaited = sent;
    if (sent)
        ShowStatus(ClearSentStatus());
    return sent;
}

bool TMain_Form::SendCommand(char letter) {
    // The device's answer to this command is a read-out of its own.
    EndReadout(TReadoutEnd::Command);
    // The whole frame has a time budget: a line that takes nothing does not hold the
    // window for long.
    if (CommThread->SendFrame(BuildCommandFrame(letter).Pieces()))
        return true;
    ShowStatus(
        CommandNotSentStatus(CommThread->DeviceName(), CommThread->Connected(), GetLastError()));
    return false;
}

void TMain_Form::EinstellungenClick() {
    FEinstellForm->SetReadoutSettings(Settings);
    // The line-parameter boxes show what the port really runs with.
    FEinstellForm->ShowPortSettings();
    FEinstellForm->ShowModal();
    UpdateConnectCaption();
    Settings = FEinstellForm->ReadoutSettings();
}

void TMain_Form::Timer1Timer() {
    // Each step follows a fixed number of timer events after the one before: connect,
    // open the output file and read at the first event; the clear command (when asked
    // for) five events later; close the window five events after that.
    if (AutoTicks == 0) {
        AutoReadStep();
    } else if (AutoTicks == 5) {
        // A step never cuts into a read-out that is still arriving: it falls due again
        // at the next event.
        if (AutoStepMustWait())
            return;
        if (!AutoSecondRound) {
            AutoClearStep();
            AutoTicks = 0;
            AutoSecondRound = true;
        } else {
            Timer1.stop();
            Close();
        }
    }
    ++AutoTicks;
}

void TMain_Form::AutoReadStep() {
    TRunRecord& record = FAutoReport.Record();
    record.Port = Settings.ComPort;
    record.OutputFile = Settings.OutputFileName;
    record.ClearAsked = ClearRequested();
    if (!AutoSettingsPresent())
        return;
    // A plain connect: the button's caption is left as it is.
    ConnectPort();
    // Without an output file the device is not asked for its records: they could not
    // be saved, and the run must leave them on the device.
    if (!OpenOutputFile()) {
        FAutoReport.Fail(TRunFailure::OutputFile, OutputFileFailureLine(FOutputFileFailure));
        return;
    }
    if (!CommThread->Connected())
        return;
    FAutoReadSent = SendReadCommand();
    if (!FAutoReadSent)
        FAutoReport.Fail(TRunFailure::Port, "tiravel: cannot send the read command to port " +
                                                Settings.ComPort + ": " +
                                                SysErrorMessage(GetLastError()));
    // The read command has ended whatever read-out was in progress; what ends from now
    // on is the device's answer.
    FAutoFirstReadout = FReadouts.Finished().size();
}

bool TMain_Form::AutoSettingsPresent() {
    if (Settings.ComPort.empty())
        FAutoReport.Fail(TRunFailure::Settings, MissingSettingLine(TMissingSetting::Port));
    if (Settings.OutputFileName.empty())
        FAutoReport.Fail(TRunFailure::Settings, MissingSettingLine(TMissingSetting::OutputFile));
    return !FAutoReport.Failed(TRunFailure::Settings);
}

void TMain_Form::AutoClearStep() {
    if (!ClearRequested())
        return;
    // Erasing the device's memory is only safe once the answer to this run's read
    // command is in the output file whole, and nothing else arrived after it.
    if (!FAutoReadSent || !FReadouts.CompleteAndAloneSince(FAutoFirstReadout))
        RefuseAutoClear(TClearRefusal::ReadoutIncomplete);
    else if (!SendClearCommand())
        RefuseAutoClear(TClearRefusal::WriteFailed);
}

void TMain_Form::RefuseAutoClear(TClearRefusal why) {
    FAutoReport.Record().ClearRefused = why;
    // A clear held back for an unsafe read-out follows from a failure the run reports
    // anyway (the read-out's, or an earlier one): it gets no line of its own.
    FAutoReport.Fail(TRunFailure::Clear, why == TClearRefusal::WriteFailed
                                             ? ClearNotSentLine(Settings.ComPort)
                                             : std::string());
}

void TMain_Form::AutoFinish() {
    FAutoFinished = true;
    if (FAutoReadSent)
        JudgeAutoReadout();
    SetExitStatus(FAutoReport.Finish());
}

void TMain_Form::JudgeAutoReadout() {
    const std::vector<TFinishedReadout>& finished = FReadouts.Finished();
    const AnsiString& port = Settings.ComPort;
    if (FAutoFirstReadout >= finished.size()) {
        TReadoutResult nothing;
        nothing.Shortfall = TReadoutShortfall::NothingCame;
        FAutoReport.Fail(TRunFailure::Readout, ReadoutResultLine(port, nothing));
        return;
    }
    const TFinishedReadout& answer = finished[FAutoFirstReadout];
    TRunRecord& record = FAutoReport.Record();
    record.RecordsSaved = answer.Records;
    record.BytesSaved = answer.BytesWritten;
    if (WrittenButNotSaved(answer)) {
        FAutoReport.Fail(TRunFailure::OutputFile,
                         OutputFileFailureLine(GatherOutputFileFailure(
                             Settings.OutputFileName, TOutputFileAction::Write, answer.FileError)));
    } else if (!answer.Complete()) {
        FAutoReport.Fail(TRunFailure::Readout,
                         ReadoutResultLine(port, ResultOf(answer, Settings.OutputFileName)));
    } else if (!FReadouts.CompleteAndAloneSince(FAutoFirstReadout)) {
        FAutoReport.Fail(TRunFailure::Readout,
                         "tiravel: more data arrived from port " + port +
                             " after its read-out, so the read-out cannot be taken as whole");
    }
}

bool TMain_Form::AutoStepMustWait() {
    if (!ReadoutInProgress()) {
        FAutoWait.invalidate();
        return false;
    }
    if (!FAutoWait.isValid())
        FAutoWait.start();
    return FAutoWait.elapsed() < FAutoWaitLimitMs;
}

bool TMain_Form::ClearRequested() const {
    const AnsiString first = ParamStr(1);
    return first == "x" || first == "X";
}

ReadoutOptions TMain_Form::CurrentReadoutOptions() const {
    ReadoutOptions options;
    options.DataFormat = Settings.DataFormat;
    options.ShowDeviceNumber = Settings.ShowDeviceNumber;
    options.ShowCount = Settings.ShowCount;
    options.ShowDate = Settings.ShowDate;
    return options;
}

void TMain_Form::CommThreadReceive(const AnsiString& Data) {
    // Blocks that were still on their way when the window closed have nowhere to go.
    if (FClosed || Data.empty())
        return;
    FReadouts.Receive(Data, CurrentReadoutOptions());
    ScheduleMemoRefresh();
    ShowReadoutProgress();
    WatchForQuietLine();
}

void TMain_Form::ScheduleMemoRefresh() {
    // A window nobody can see takes the text in large pieces: laying out the lines of
    // every refresh is work for no one, and the pieces keep the pending text bounded.
    if (RunsWithoutDisplay()) {
        if (FPendingMemoText.size() >= UnseenMemoBatchBytes)
            FlushMemo(false);
        return;
    }
    if (!FPendingMemoText.empty() && !FMemoRefreshTimer.isActive())
        FMemoRefreshTimer.start();
}

void TMain_Form::WatchForQuietLine() {
    // The timer is not started anew for every block, which cost as much as decoding it:
    // it runs on, and when it fires the read-out ends only if the line has been quiet
    // long enough since the last block. A shorter limit than the timer's (the announced
    // records have all come) starts it anew.
    FLastBlock.start();
    const int limit = FReadouts.QuietLimitMs();
    if (!FReadoutGapTimer.isActive() || FReadoutGapTimer.remainingTime() > limit)
        FReadoutGapTimer.start(limit);
}

void TMain_Form::CommThreadLineLost() {
    // The window may have connected again before this event came round.
    if (FClosed || CommThread->Connected())
        return;
    const AnsiString port = CommThread->DeviceName();
    EndReadout(TReadoutEnd::LineLost);
    UpdateConnectCaption();
    ShowStatus(LineLostStatus(port));
    // An unattended run never reconnects: its later steps find no connection.
    if (ParamCount() != 0) {
        FAutoReport.Fail(TRunFailure::Port, LineLostLine(port));
        return;
    }
    FLostPort = port;
    FReconnectTimer.start(ReconnectIntervalMs);
}

void TMain_Form::TryReconnect() {
    // Another port chosen meanwhile, or connected by other means: nothing to retry.
    if (CommThread->Connected() || CommThread->DeviceName() != FLostPort) {
        FReconnectTimer.stop();
        return;
    }
    if (!CommThread->Connect())
        return;
    FReconnectTimer.stop();
    // Reconnected as Connect would: with the output file open, or not at all.
    if (!OpenOutputFile()) {
        CommThread->Disconnect();
        UpdateConnectCaption();
        return;
    }
    FConnectReadout = FReadouts.Finished().size();
    UpdateConnectCaption();
    ShowStatus(LineBackStatus(FLostPort));
}

void TMain_Form::ReadoutGapElapsed() {
    // When this thread was busy for longer than the gap, a block may be waiting behind
    // the timer: the line was not quiet then.
    CheckSynchronize();
    if (FReadoutGapTimer.isActive())
        return;
    // A device that has announced records it has not sent yet may be pausing.
    const int limit = FReadouts.QuietLimitMs();
    const qint64 quietMs = FLastBlock.elapsed();
    if (quietMs < limit) {
        FReadoutGapTimer.start(static_cast<int>(limit - quietMs));
        return;
    }
    EndReadout(TReadoutEnd::QuietGap);
}

void TMain_Form::EndReadout(TReadoutEnd reason) {
    FReadoutGapTimer.stop();
    if (!FReadouts.InProgress())
        return;
    FReadouts.End(reason);
    FMemoRefreshTimer.stop();
    FlushMemo(true);
    ShowReadoutEnd(FReadouts.Finished().back());
}

void TMain_Form::ShowReadoutProgress() {
    if (FProgressShown.isValid() && FProgressShown.elapsed() < ProgressRefreshMs)
        return;
    FProgressShown.start();
    const TRecordCensus& census = FReadouts.CurrentCensus();
    std::optional<uint64_t> announced;
    if (census.CountState() == AnnouncedCount::Number && census.Announced() >= 0)
        announced = static_cast<uint64_t>(census.Announced());
    ShowStatus(ReadoutProgressStatus(census.RecordsArrived(), announced, FReadouts.CurrentBytes()));
}

void TMain_Form::ShowReadoutEnd(const TFinishedReadout& readout) {
    FProgressShown.invalidate();
    // The device's short answers (to the clear command) give no output: they are shown
    // here.
    if (readout.BytesReceived < MinReadoutBytes) {
        if (FClearAnswerAwaited)
            ShowStatus(ClearAnswerStatus(readout.Beginning));
        else
            ShowStatus(CommThread->Connected() ? ConnectedStatus(CommThread->DeviceName())
                                               : NotConnectedStatus());
        FClearAnswerAwaited = false;
        return;
    }
    ShowStatus(ReadoutResultStatus(ResultOf(readout, FReadouts.OutputFileName())));
}

void TMain_Form::ShowStatus(const std::string& text) {
    const QString shown = QString::fromUtf8(text);
    statusBar()->showMessage(shown);
    // A long text (a long port name, a reason with its remedy) is cut at the window's
    // edge; its tooltip shows it whole.
    statusBar()->setToolTip(shown);
}

void TMain_Form::RefreshMemo() {
    FlushMemo(false);
}

void TMain_Form::FlushMemo(bool readoutEnded) {
    // A CR at the end may be the first half of a CR LF pair split between two blocks:
    // the memo takes the pair as one line break only when it gets both at once.
    const bool holdBackCR =
        !readoutEnded && !FPendingMemoText.empty() && FPendingMemoText.back() == '\r';
    const size_t count = FPendingMemoText.size() - (holdBackCR ? 1 : 0);
    if (count == 0)
        return;
    AppendToMemoEnd(QString::fromLatin1(FPendingMemoText.data(), static_cast<qsizetype>(count)));
    FPendingMemoText.erase(0, count);
}

void TMain_Form::AppendToMemoEnd(const QString& text) {
    QPlainTextEdit* memo = ui->Receive_Memo;
    QScrollBar* bar = memo->verticalScrollBar();
    const bool followingTheEnd = bar->value() == bar->maximum();
    // The bar counts lines, one a block (the memo does not wrap). A cursor on the top
    // line moves with it when the oldest lines leave, so the view stays on that line.
    QTextDocument* document = memo->document();
    const QTextCursor top(document->findBlockByNumber(bar->value()));
    // The document would drop the lines past its limit during the insertion, one by one.
    document->setMaximumBlockCount(0);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    DropOldestLines(*document, FMemoLineLimit);
    if (followingTheEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(top.blockNumber());
}

void TMain_Form::SetMemoLineLimit(int lines) {
    FMemoLineLimit = lines;
    ui->Receive_Memo->setMaximumBlockCount(lines);
}
