#include "Main_Unit.h"
#include "ui_Main_Unit.h"

#include "Application.h"
#include "CommandFrames.h"
#include "FormAnchors.h"
#include "Params.h"
#include "Unit1.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

TMain_Form* Main_Form = nullptr;

namespace {

constexpr int TimerDefaultIntervalMs = 1000;
constexpr int LeftOnScreen = 502;
constexpr int TopOnScreen = 190;
constexpr QSize ClientArea(490, 238);

const char* const NoOutputFileMessage = "Noch keine Ausgabedatei angegeben";

QFont FormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    // Where that face is missing, any sans face of the same size stands in.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// A label grows to show its whole caption (the form's sizes were made for a narrower
// face than the sans faces that stand in for it).
void FitLabelToCaption(QLabel& label) {
    const QSize needed = label.sizeHint();
    label.resize(std::max(label.width(), needed.width()),
                 std::max(label.height(), needed.height()));
}

// The memo grows with the window; the buttons on the right keep their distance to its
// right edge. The anchors belong to the client area.
void AnchorControls(Ui::TMain_Form& form) {
    auto* anchors = new TFormAnchors(*form.centralwidget, ClientArea);
    anchors->Anchor(*form.Receive_Memo,
                    Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    for (QWidget* button : {form.Connect_Button, form.Exit_Button, form.Button2})
        anchors->Anchor(*button, Qt::TopEdge | Qt::RightEdge);
}

// Opens an existing file for appending: the position goes to its end, so nothing
// written later lands on old contents. A file whose end cannot be found is not used.
int OpenForAppending(const AnsiString& name) {
    const int handle = FileOpen(name, fmOpenReadWrite);
    if (handle != -1 && FileSeek(handle, 0, 2) == -1) {
        FileClose(handle);
        return -1;
    }
    return handle;
}

} // namespace

TMain_Form::TMain_Form(ISerialApi& api, const DeviceMapRoots& deviceMapRoots, QWidget* Owner)
    : QMainWindow(Owner), ui(new Ui::TMain_Form) {
    // The order below is the one the rest of the program relies on: the dialog needs
    // the thread, and the line parameters are set after the stored port name is loaded.
    // The timer stays disabled until the command line arms it.
    ui->setupUi(this);
    setFont(FormFont());
    FitLabelToCaption(*ui->Label5);
    AnchorControls(*ui);
    Timer1.setInterval(TimerDefaultIntervalMs);
    FReadoutGapTimer.setSingleShot(true);
    FReadoutGapTimer.setInterval(ReadoutGapMs);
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
    FEinstellForm->FillPortList(CommThread->GetPortNames(true, false));
    FEinstellForm->ShowPortSettings();
    ui->Receive_Memo->clear();
    PosReg = FormPosReg();
    OutputFile = -1;
    LoadStoredSettings(*PosReg, Settings);
    ApplyLineParameters();
    // Any argument, of any content, arms the automatic mode.
    if (ParamCount() != 0)
        Timer1.start();
    FormCreate();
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
}

void TMain_Form::PlaceWindow() {
    // The form gives the client area (the part below the menu bar) its fixed size.
    resize(ClientArea.width(), ClientArea.height() + menuBar()->sizeHint().height());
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

void TMain_Form::FormCreate() {}

void TMain_Form::Connect_ButtonClick() {
    if (CommThread->Connected()) {
        // Disconnecting needs no output file name.
        DisconnectPort(TReadoutEnd::Disconnect);
        OpenOutputFile();
    } else {
        if (Settings.OutputFileName.empty()) {
            ShowMessage(NoOutputFileMessage);
            return;
        }
        OpenOutputFile();
        CommThread->Connect();
    }
    UpdateConnectCaption();
}

void TMain_Form::UpdateConnectCaption() {
    ui->Connect_Button->setText(CommThread->Connected() ? QStringLiteral("Disconnect")
                                                        : QStringLiteral("Connect"));
}

void TMain_Form::OpenOutputFile() {
    if (OutputFile != -1)
        FileClose(OutputFile);
    OutputFile = -1;
    const AnsiString& name = Settings.OutputFileName;
    if (FileExists(name)) {
        OutputFile = OpenForAppending(name);
        return;
    }
    // Creating fails when the file has appeared meanwhile; then it is appended to.
    OutputFile = FileCreate(name);
    if (OutputFile == -1 && FileExists(name))
        OutputFile = OpenForAppending(name);
}

void TMain_Form::DisconnectPort(TReadoutEnd reason) {
    CommThread->Disconnect();
    // A block read just before the port closed may still wait to be handed over; it
    // belongs to the read-out that ends now.
    CheckSynchronize();
    EndReadout(reason);
}

void TMain_Form::Exit_ButtonClick() {
    if (OutputFile != -1)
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
    if (OutputFile != -1) {
        FileClose(OutputFile);
        OutputFile = -1;
    }
    FClosed = true;
}

void TMain_Form::Button1Click() {
    SendReadCommand();
}

void TMain_Form::Button2Click() {
    SendClearCommand();
}

void TMain_Form::SendReadCommand() {
    SendCommand(ReadDataLetter);
}

void TMain_Form::SendClearCommand() {
    SendCommand(ClearMemoryLetter);
}

void TMain_Form::SendCommand(char letter) {
    // The device's answer to this command is a read-out of its own.
    EndReadout(TReadoutEnd::Command);
    // A piece that fails does not stop the later ones.
    for (const AnsiString& piece : BuildCommandFrame(letter).Pieces())
        CommThread->SendString(piece);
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
    // A plain connect: the button's caption is left as it is.
    CommThread->Connect();
    OpenOutputFile();
    SendReadCommand();
    // The read command has ended whatever read-out was in progress; what ends from now
    // on is the device's answer.
    FAutoFirstReadout = FFinished.size();
}

void TMain_Form::AutoClearStep() {
    // Erasing the device's memory is only safe once its records are in the output file.
    if (ClearRequested() && ReadoutOfThisRunSaved())
        SendClearCommand();
}

bool TMain_Form::AutoStepMustWait() {
    if (!ReadoutInProgress()) {
        FAutoWait.invalidate();
        return false;
    }
    if (!FAutoWait.isValid())
        FAutoWait.start();
    return FAutoWait.elapsed() < AutoWaitLimitMs;
}

bool TMain_Form::ClearRequested() const {
    const AnsiString first = ParamStr(1);
    return first == "x" || first == "X";
}

bool TMain_Form::ReadoutOfThisRunSaved() const {
    // Every read-out since the read command must have ended by the quiet line (not cut
    // off), decoded without error and reached the output file whole; and one of them
    // must be a read-out at all (fewer than 10 bytes give no output).
    if (ReadoutInProgress())
        return false;
    const auto first = FFinished.begin() + static_cast<std::ptrdiff_t>(FAutoFirstReadout);
    const auto saved = [](const TFinishedReadout& r) {
        return r.EndedBy == TReadoutEnd::QuietGap && r.Status.Error == ReadoutError::None &&
               r.FileWritesOk;
    };
    const auto isReadout = [](const TFinishedReadout& r) { return r.BytesReceived >= 10; };
    return std::all_of(first, FFinished.end(), saved) &&
           std::any_of(first, FFinished.end(), isReadout);
}

ReadoutOptions TMain_Form::CurrentReadoutOptions() const {
    ReadoutOptions options;
    options.DataFormat = Settings.DataFormat;
    options.ShowDeviceNumber = Settings.ShowDeviceNumber;
    options.ShowCount = Settings.ShowCount;
    options.ShowDate = Settings.ShowDate;
    return options;
}

bool TMain_Form::ReadoutInProgress() const {
    return FDecoder.InReadout();
}

void TMain_Form::CommThreadReceive(const AnsiString& Data) {
    // Blocks that were still on their way when the window closed have nowhere to go.
    if (FClosed || Data.empty())
        return;
    if (!FDecoder.InReadout())
        BeginReadoutRecord();
    FCurrent.BytesReceived += Data.size();
    // An error ends the read-out's output; the decoder keeps it for the record.
    FDecoder.Feed(Data, CurrentReadoutOptions());
    FlushMemo(false);
    FReadoutGapTimer.start();
}

void TMain_Form::ReadoutGapElapsed() {
    // When this thread was busy for longer than the gap, a block may be waiting behind
    // the timer: the line was not quiet then.
    CheckSynchronize();
    if (!FReadoutGapTimer.isActive())
        EndReadout(TReadoutEnd::QuietGap);
}

void TMain_Form::BeginReadoutRecord() {
    FCurrent = TFinishedReadout();
    FCurrent.FileWritesOk = true;
}

void TMain_Form::EndReadout(TReadoutEnd reason) {
    FReadoutGapTimer.stop();
    if (!FDecoder.InReadout())
        return;
    FCurrent.Status = FDecoder.End();
    FlushMemo(true);
    FCurrent.EndedBy = reason;
    if (OutputFile == -1)
        FCurrent.FileWritesOk = false;
    FFinished.push_back(std::move(FCurrent));
    FCurrent = TFinishedReadout();
}

void TMain_Form::TMemoAndFileSink::AppendToMemo(std::string_view text) {
    FForm.FPendingMemoText.append(text);
}

void TMain_Form::TMemoAndFileSink::AppendToFile(std::string_view bytes) {
    FForm.WriteToOutputFile(bytes);
}

void TMain_Form::WriteToOutputFile(std::string_view bytes) {
    const int64_t count = static_cast<int64_t>(bytes.size());
    const int64_t written = FileWrite(OutputFile, bytes.data(), count);
    if (written > 0)
        FCurrent.BytesWritten += static_cast<uint64_t>(written);
    if (OutputFile == -1 || written != count)
        FCurrent.FileWritesOk = false;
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
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (followingTheEnd)
        bar->setValue(bar->maximum());
}
