#include "settings_dialog/Unit1.h"

#include "settings_dialog/FormLook.h"
#include "settings_dialog/ui_Unit1.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>

#include <algorithm>
#include <initializer_list>

TEinstellForm* EinstellForm = nullptr;

namespace {

// Paths and device names are the bytes the file system uses; on Linux those are UTF-8,
// which is what Qt's local 8-bit encoding is on Unix.
QString ToQString(const AnsiString& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

AnsiString ToAnsiString(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// A combo box's item index as the form knows it: -1 means no entry chosen, and an index
// past the entries chooses none either.
void SetItemIndex(QComboBox& box, int index) {
    box.setCurrentIndex(index >= 0 && index < box.count() ? index : -1);
}

// The radio group's item index is the id of its checked button (ids 0 .. count-1 in the
// order of the items); a write outside that range is clamped into -1 .. count-1.
int RadioItemIndex(const QButtonGroup& group) {
    return group.checkedId();
}

void SetRadioItemIndex(QButtonGroup& group, int index) {
    const int last = static_cast<int>(group.buttons().size()) - 1;
    const int clamped = std::clamp(index, -1, last);
    if (clamped >= 0) {
        group.button(clamped)->setChecked(true);
        return;
    }
    // An exclusive group does not let its checked button be unchecked.
    if (QAbstractButton* checked = group.checkedButton()) {
        group.setExclusive(false);
        checked->setChecked(false);
        group.setExclusive(true);
    }
}

// The default file chooser. The output file is created when it does not exist, so the
// user must be able to name a new file as well as pick an existing one: an "open"
// chooser that accepts any name. Qt's own chooser is used because the native GTK one
// accepts only existing files in that mode.
bool ExecuteFileChooser(QWidget* parent, AnsiString& fileName) {
    QFileDialog chooser(parent);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    if (!fileName.empty())
        chooser.selectFile(ToQString(fileName));
    if (chooser.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty())
        return false;
    fileName = ToAnsiString(chosen.front());
    return true;
}

// The port box's list shows who each port is in a second column, after the longest name.
// The entry's own text stays the name: that is what a choice puts in the box, pushes to
// the thread and stores.
class PortEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString who = Description(index);
        if (who.isEmpty())
            return;
        QRect column = option.rect;
        column.setLeft(column.left() + DescriptionOffset(option, *index.model()));
        const QPalette::ColorRole role =
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
        painter->save();
        painter->setPen(option.palette.color(role));
        painter->drawText(column, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(who, Qt::ElideRight, column.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString who = Description(index);
        if (!who.isEmpty())
            size.setWidth(std::max(size.width(), DescriptionOffset(option, *index.model()) +
                                                     option.fontMetrics.horizontalAdvance(who) +
                                                     ColumnGap));
        return size;
    }

private:
    static constexpr int ColumnGap = 16;

    static QString Description(const QModelIndex& index) {
        return index.data(Qt::ToolTipRole).toString();
    }

    // Where the second column starts: past the widest name of the list.
    int DescriptionOffset(const QStyleOptionViewItem& option,
                          const QAbstractItemModel& model) const {
        int widest = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            widest = std::max(widest,
                              QStyledItemDelegate::sizeHint(option, model.index(row, 0)).width());
        return widest + ColumnGap;
    }
};

} // namespace

TEinstellForm::TEinstellForm(QWidget* Owner)
    : QDialog(Owner), ExecuteOpenDialog(ExecuteFileChooser), ui(new Ui::TEinstellForm),
      DatenformatGroup(new QButtonGroup(this)) {
    ui->setupUi(this);
    setFont(FormFont(QStringLiteral("Tahoma")));
    for (QWidget* captioned : std::initializer_list<QWidget*>{
             ui->Name, ui->Label1, ui->Label4, ui->Label2, ui->Label3, ui->Anzahl_zeigen,
             ui->Geraetnr_zeigen, ui->Datum_anzeigen})
        FitToCaption(*captioned, Qt::Horizontal);
    DatenformatGroup->addButton(ui->RawFormat_Button, 0);
    DatenformatGroup->addButton(ui->TextFormat_Button, 1);
    // A typed port name is pushed exactly as typed: no completion from the list.
    ui->DeviceName_ComboBox->setCompleter(nullptr);
    ui->DeviceName_ComboBox->setItemDelegate(new PortEntryDelegate(ui->DeviceName_ComboBox));
    ConnectChangeHandlers();
    connect(ui->DateiWahl, &QPushButton::clicked, this, &TEinstellForm::DateiWahlClick);
    PosReg = FormPosReg();
}

TEinstellForm::~TEinstellForm() {
    delete ui;
}

void TEinstellForm::ConnectChangeHandlers() {
    OnUserChange(ui->DeviceName_ComboBox, &TEinstellForm::DeviceName_ComboBoxChange);
    OnUserChange(ui->BaudRate_ComboBox, &TEinstellForm::BaudRate_ComboBoxChange);
    OnUserChange(ui->ByteSize_ComboBox, &TEinstellForm::ByteSize_ComboBoxChange);
    OnUserChange(ui->Parity_ComboBox, &TEinstellForm::Parity_ComboBoxChange);
    OnUserChange(ui->StopBits_ComboBox, &TEinstellForm::StopBits_ComboBoxChange);
}

// Only the user's choices (textActivated) and edits (textEdited) run the handler; the
// program's own settings of the box (currentTextChanged, currentIndexChanged) do not.
void TEinstellForm::OnUserChange(QComboBox* box, void (TEinstellForm::*handler)()) {
    connect(box, &QComboBox::textActivated, this, handler);
    if (QLineEdit* edit = box->lineEdit())
        connect(edit, &QLineEdit::textEdited, this, handler);
}

void TEinstellForm::FillPortList(const std::vector<AnsiString>& List) {
    SetPortItems(List);
    ui->DeviceName_ComboBox->setEditText(ToQString(CommThread->DeviceName()));
}

void TEinstellForm::SetPortItems(const std::vector<AnsiString>& names) {
    QComboBox& box = *ui->DeviceName_ComboBox;
    box.clear();
    if (names.empty())
        box.addItems({"COM1", "COM2", "COM3", "COM4"});
    for (const AnsiString& name : names) {
        box.addItem(ToQString(name));
        const AnsiString who = CommThread->PortDescription(name);
        if (!who.empty())
            box.setItemData(box.count() - 1, ToQString(who), Qt::ToolTipRole);
    }
    // The list may be wider than the box: it shows every name and description whole.
    box.view()->setMinimumWidth(box.view()->sizeHintForColumn(0) + box.iconSize().width());
}

void TEinstellForm::RefreshPortList() {
    QComboBox& box = *ui->DeviceName_ComboBox;
    const int index = box.currentIndex();
    const QString text = box.currentText();
    SetPortItems(CommThread->GetPortNames(true, false));
    SetItemIndex(box, index);
    box.setEditText(text);
}

void TEinstellForm::ShowPortSettings() {
    ui->BaudRate_ComboBox->setEditText(ToQString(IntToStr(CommThread->BaudRate())));
    ui->ByteSize_ComboBox->setEditText(ToQString(IntToStr(CommThread->ByteSize())));
    SetItemIndex(*ui->Parity_ComboBox, CommThread->Parity());
    SetItemIndex(*ui->StopBits_ComboBox, CommThread->StopBits());
}

void TEinstellForm::DeviceName_ComboBoxChange() {
    CommThread->SetDeviceName(ToAnsiString(ui->DeviceName_ComboBox->currentText()));
    ShowPortSettings();
}

// The two number boxes hold only integers put there by ShowPortSettings. Should one
// ever hold another text, the thread keeps its value and the box is put back: an error
// must not be thrown through Qt's event loop.
void TEinstellForm::BaudRate_ComboBoxChange() {
    try {
        CommThread->SetBaudRate(StrToInt(ToAnsiString(ui->BaudRate_ComboBox->currentText())));
    } catch (const EConvertError&) {
    }
    ShowPortSettings();
}

void TEinstellForm::ByteSize_ComboBoxChange() {
    try {
        const int32_t byteSize = StrToInt(ToAnsiString(ui->ByteSize_ComboBox->currentText()));
        CommThread->SetByteSize(static_cast<uint8_t>(byteSize & 0xFF));
    } catch (const EConvertError&) {
    }
    ShowPortSettings();
}

void TEinstellForm::Parity_ComboBoxChange() {
    CommThread->SetParity(static_cast<uint8_t>(ui->Parity_ComboBox->currentIndex()));
    ShowPortSettings();
}

void TEinstellForm::StopBits_ComboBoxChange() {
    CommThread->SetStopBits(static_cast<uint8_t>(ui->StopBits_ComboBox->currentIndex()));
    ShowPortSettings();
}

void TEinstellForm::DateiWahlClick() {
    AnsiString fileName = ToAnsiString(ui->AusgabeDatei->text());
    if (ExecuteOpenDialog && ExecuteOpenDialog(this, fileName))
        ui->AusgabeDatei->setText(ToQString(fileName));
}

void TEinstellForm::FormClose() {
    SaveStoredSettings(*PosReg, ReadoutSettings());
}

void TEinstellForm::SetReadoutSettings(const TReadoutSettings& settings) {
    ui->AusgabeDatei->setText(ToQString(settings.OutputFileName));
    SetItemIndex(*ui->DeviceName_ComboBox, settings.ComIndex);
    ui->DeviceName_ComboBox->setEditText(ToQString(settings.ComPort));
    SetRadioItemIndex(*DatenformatGroup, settings.DataFormat);
    ui->Anzahl_zeigen->setChecked(settings.ShowCount);
    ui->Geraetnr_zeigen->setChecked(settings.ShowDeviceNumber);
    ui->Datum_anzeigen->setChecked(settings.ShowDate);
}

TReadoutSettings TEinstellForm::ReadoutSettings() const {
    TReadoutSettings settings;
    settings.OutputFileName = ToAnsiString(ui->AusgabeDatei->text());
    settings.ComIndex = ui->DeviceName_ComboBox->currentIndex();
    settings.DataFormat = RadioItemIndex(*DatenformatGroup);
    settings.ComPort = ToAnsiString(ui->DeviceName_ComboBox->currentText());
    settings.ShowCount = ui->Anzahl_zeigen->isChecked();
    settings.ShowDeviceNumber = ui->Geraetnr_zeigen->isChecked();
    settings.ShowDate = ui->Datum_anzeigen->isChecked();
    return settings;
}

// The port list is made afresh at every opening, so that an adapter plugged in since
// is offered, and the line-parameter boxes are brought up to date, so that they show
// what the port really runs at (the main window sets the line after the boxes were
// first filled).
int TEinstellForm::ShowModal() {
    if (CommThread) {
        RefreshPortList();
        ShowPortSettings();
    }
    return exec();
}

void TEinstellForm::done(int result) {
    FormClose();
    QDialog::done(result);
}
