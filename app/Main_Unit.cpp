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
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

// The output file's name and why it cannot be opened, in the user's words.
AnsiString OutputFileProblem(const AnsiString& name, int error) {
    AnsiString reason;
    struct stat status {};
    const bool exists = stat(name.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
        reason = "das ist ein Ordner, keine Datei";
    else if (error == EWOULDBLOCK)
        reason = "ein anderes Programm hält sie geöffnet";
    else if (error == ENOENT)
        reason = "der Ordner existiert nicht";
    else if (error == EROFS)
        reason = "das Dateisystem ist schreibgeschützt";
    else if (error == ENOSPC || error == EDQUOT)
        reason = "der Datenträger ist voll";
    else if ((error == EACCES || error == EPERM) && exists)
        reason = "die Datei ist schreibgeschützt oder gehört einem anderen Benutzer";
    else if (error == EACCES || error == EPERM)
        reason = "keine Berechtigung, in diesem Ordner zu schreiben";
    else
        reason = std::strerror(error);
    return "Die Ausgabedatei \"" + name + "\" kann nicht geöffnet werden: " + reason + ".";
}

// German figures group their thousands with a dot: 3.000.
AnsiString GermanNumber(uint64_t value) {
    AnsiString digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ".");
    return digits;
}

AnsiString RecordsOf(const TFinishedReadout& readout) {
    if (readout.CountState != AnnouncedCount::Number)
        return GermanNumber(readout.Records) + " Datensätze, Anzahl unbekannt";
    return GermanNumber(readout.Records) + " von " +
           GermanNumber(static_cast<uint64_t>(std::max(readout.Announced, 0))) + " Datensätzen";
}

// One sentence on why the last read-out does not make erasing safe.
AnsiString WhyNotSaved(const TFinishedReadout& last) {
    switch (last.WhyIncomplete()) {
    case TIncompleteReason::None:
        return {};
    case TIncompleteReason::CutOff:
        return "Der letzte Auslesevorgang wurde abgebrochen (" + RecordsOf(last) + ").";
    case TIncompleteReason::DecodeError:
        return "Der letzte Auslesevorgang ließ sich nicht entschlüsseln.";
    case TIncompleteReason::FileNotOpen:
        return "Der letzte Auslesevorgang wurde nicht gespeichert: keine Ausgabedatei offen.";
    case TIncompleteReason::FileWrite:
    case TIncompleteReason::FileSync:
        return "Der letzte Auslesevorgang wurde nicht vollständig in die Ausgabedatei geschrieben.";
    case TIncompleteReason::CountUnknown:
    case TIncompleteReason::CountMismatch:
        return "Der letzte Auslesevorgang wurde nicht vollständig gespeichert (" + RecordsOf(last) +
               ").";
    }
    return {};
}

const char* const ClearAnywayQuestion = " Trotzdem den Speicher des Geräts löschen?";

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
    LoadStoredSettings(*PosReg, Settings);
    ApplyLineParameters();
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

void TMain_Form::Connect_ButtonClick() {
    if (CommThread->Connected()) {
        // Disconnecting needs no output file name; the file is opened anew and stays
        // open, as every press opens it.
        DisconnectPort(TReadoutEnd::Disconnect);
        OpenOutputFile();
    } else {
        if (Settings.OutputFileName.empty()) {
            ShowMessage(NoOutputFileMessage);
            return;
        }
        // Without a file to save to, a read-out would reach the memo only, and the next
        // erase would lose the only copy: no connect then.
        if (!OpenOutputFileOrSay())
            return;
        if (CommThread->Connect())
            FConnectReadout = FReadouts.Finished().size();
    }
    UpdateConnectCaption();
}

void TMain_Form::UpdateConnectCaption() {
    ui->Connect_Button->setText(CommThread->Connected() ? QStringLiteral("Disconnect")
                                                        : QStringLiteral("Connect"));
}

bool TMain_Form::OpenOutputFile() {
    int error = 0;
    return FReadouts.OpenOutputFile(Settings.OutputFileName, error);
}

bool TMain_Form::OpenOutputFileOrSay() {
    int error = 0;
    if (FReadouts.OpenOutputFile(Settings.OutputFileName, error))
        return true;
    ShowMessage(OutputFileProblem(Settings.OutputFileName, error));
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
    AnsiString why;
    if (ReadoutInProgress())
        why = "Es kommen noch Daten vom Gerät.";
    else if (FConnectReadout >= finished.size())
        why = "Seit dem Verbinden wurde nichts ausgelesen.";
    else
        why = WhyNotSaved(finished.back());
    return why.empty() || AskYesNo(why + ClearAnywayQuestion);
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
    // Without an output file the device is not asked for its records: they could not
    // be saved, and the run must leave them on the device.
    if (!OpenOutputFile())
        return;
    SendReadCommand();
    // The read command has ended whatever read-out was in progress; what ends from now
    // on is the device's answer.
    FAutoFirstReadout = FReadouts.Finished().size();
}

void TMain_Form::AutoClearStep() {
    // Erasing the device's memory is only safe once the answer to this run's read
    // command is in the output file whole, and nothing else arrived after it.
    if (ClearRequested() && FReadouts.CompleteAndAloneSince(FAutoFirstReadout))
        SendClearCommand();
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
    FlushMemo(false);
    // A device that has announced records it has not sent yet may be pausing.
    FReadoutGapTimer.start(FReadouts.QuietLimitMs());
}

void TMain_Form::ReadoutGapElapsed() {
    // When this thread was busy for longer than the gap, a block may be waiting behind
    // the timer: the line was not quiet then.
    CheckSynchronize();
    if (!FReadoutGapTimer.isActive())
        EndReadout(TReadoutEnd::QuietGap);
}

void TMain_Form::EndReadout(TReadoutEnd reason) {
    FReadoutGapTimer.stop();
    if (!FReadouts.InProgress())
        return;
    FReadouts.End(reason);
    FlushMemo(true);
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
