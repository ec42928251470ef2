#pragma once
// The settings dialog: the serial port (applied to the I/O thread at once, also while
// connected), the output file, the data format and the three display options. Every
// close, whichever way, saves all seven settings; the main window then takes them over.

#include "comm/CommThread_Unit.h"
#include "registry/Formposreg.h"
#include "registry/StoredSettings.h"

#include <QDialog>

#include <functional>
#include <vector>

class QButtonGroup;
class QComboBox;

namespace Ui {
class TEinstellForm;
}

class TEinstellForm : public QDialog {
    Q_OBJECT

public:
    explicit TEinstellForm(QWidget* Owner);
    ~TEinstellForm() override;

    // Fills the port box from the list (the four names COM1 to COM4 when it is empty)
    // and shows the I/O thread's device name in it. Each entry's text is the name; its
    // list shows who the port is beside it (also the entry's tooltip).
    void FillPortList(const std::vector<AnsiString>& List);
    // Shows the I/O thread's line settings in the four disabled line-parameter boxes.
    void ShowPortSettings();

    // The main window's side of the exchange: its read-out settings into the controls
    // before the dialog is shown, and the controls' values back after it has closed.
    void SetReadoutSettings(const TReadoutSettings& settings);
    TReadoutSettings ReadoutSettings() const;

    // Shows the dialog modally; returns when it has closed (the result is not needed).
    // Each opening lists the ports as they are now, keeping the name in the box.
    int ShowModal();

    // The file chooser; tests replace it. fileName holds the present output file name on
    // entry. Returns true and the chosen path when the user confirmed a file.
    std::function<bool(QWidget* parent, AnsiString& fileName)> ExecuteOpenDialog;

    TFormPosReg* PosReg = nullptr;     // the process-wide store, held, not owned
    TCommThread* CommThread = nullptr; // the main window's I/O thread, held, not owned

protected:
    // Every road out (OK, Abbrechen, Escape, the window frame) ends here: saves.
    void done(int result) override;

private:
    void DeviceName_ComboBoxChange();
    void BaudRate_ComboBoxChange();
    void ByteSize_ComboBoxChange();
    void Parity_ComboBoxChange();
    void StopBits_ComboBoxChange();
    void DateiWahlClick();
    void FormClose();

    void ConnectChangeHandlers();
    void SetPortItems(const std::vector<AnsiString>& names);
    // The port list made afresh; the box keeps its text and item index, so a stored
    // name that is not there now still shows and can be kept.
    void RefreshPortList();
    // Runs a change handler for the user's own choices and edits of a box only.
    void OnUserChange(QComboBox* box, void (TEinstellForm::*handler)());

    Ui::TEinstellForm* ui;
    QButtonGroup* DatenformatGroup; // gives the Datenformat group its item index
};

// The one dialog of the process, set by the main window's construction.
extern TEinstellForm* EinstellForm;
