// The settings dialog with its real widgets: how every road out saves the controls, how
// the port box reaches the I/O thread (only on the user's own choices and edits), the
// port list, the file chooser, the data format group and the line-parameter boxes.

#include "platform/Registry.h"
#include "registry/StoredSettings.h"
#include "settings_dialog/Unit1.h"
#include "tests/settings_dialog/NamedPortsSerialApi.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/TestFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

// Failure messages show Qt's strings as text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The two names differ only in their last letter, and the typing test leans on that: one Backspace
// and a 'B' turn the first into the second, with "/dev/fake", which the serial device refuses, in
// between.
const AnsiString kPortA = "/dev/fakeA";
const AnsiString kPortB = "/dev/fakeB";

// The fields must stand in the same order as in StoredValues, because tuples are compared position
// by position. Two swapped flags would still compile and would go unnoticed whenever both hold the
// same value.
auto Tie(const TReadoutSettings& s) {
    return std::make_tuple(s.OutputFileName, s.ComIndex, s.DataFormat, s.ComPort, s.ShowCount,
                           s.ShowDeviceNumber, s.ShowDate);
}

// The seven stored values in the order of TReadoutSettings, read straight from the hive.
auto StoredValues() {
    // A registry object of its own reads the values, so the comparison covers what was written to
    // the store and not what the dialog still holds in memory.
    TRegistry registry;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a tuple cannot do.
    EXPECT_TRUE(registry.OpenKey(StartwerteKey, false));
    // The three flags are stored as integers; comparing them with 0 gives the bool that Tie has in
    // the same place.
    return std::make_tuple(registry.ReadString("Datendatei"), registry.ReadInteger("COM"),
                           registry.ReadInteger("Datenformat"), registry.ReadString("Com_port"),
                           registry.ReadInteger("Anzahl_zeigen") != 0,
                           registry.ReadInteger("Geraetnr_zeigen") != 0,
                           registry.ReadInteger("Datum_anzeigen") != 0);
}

// The bytes are taken as UTF-8, so the two bytes C3 A4 become the single character "ä". The length
// is passed along, so the text does not depend on a terminating zero.
QString Q(const AnsiString& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Types the text as key presses; QTest's own typing handles ASCII letters only.
void Type(QWidget* widget, const QString& text) {
    // The loop walks UTF-16 units, so a character outside the basic plane would arrive as two
    // separate key presses. The texts typed here need one unit for each character.
    for (const QChar c : text) {
        // The key code says nothing; the character travels in the event's text, which is what a
        // line edit inserts. sendEvent delivers at once and takes no ownership, so events on the
        // stack are enough and the text is complete when Type returns.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// Reads the item texts in list order and keeps duplicates, so a comparison also checks order and
// count. The text in the edit field of an editable box is not part of it.
QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items.append(box.itemText(i));
    return items;
}

// Gives each test its own config home, fake machine, serial device, thread and dialog. The real
// dialog drives a real TCommThread, and only the serial calls and the machine's device tree are
// replaced. Tests act on the widgets by object name and then look at the thread, the names
// recorded by the serial device, or the registry.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config home comes before the thread and the dialog and goes after both, so it is in
        // place for their whole life, including any saving the dialog does.
        FConfigHome.emplace("settings-dialog");

        // The serial device holds a mutex and cannot be copied, so the thread works on this very
        // object, and its records show what the thread asked for.
        thread = std::make_unique<TCommThread>(serial);
        // A machine without serial ports, until a test plugs one in.
        thread->SetDeviceMapRoots(FMachine.Roots());
        // The thread already looks at the fake machine when the dialog is made, so the port lists
        // the dialog asks for do not depend on the computer running the tests.
        dialog = std::make_unique<TEinstellForm>(nullptr);
        dialog->CommThread = thread.get();
    }

    void TearDown() override {
        // The dialog goes first because it holds a plain pointer to the thread. The config home
        // goes last, after everything that could still use it.
        dialog.reset();
        // TearDown also runs after a SetUp that failed, possibly before the thread was made, hence
        // the check. The connection is ended before the thread object is destroyed.
        if (thread)
            thread->Disconnect();
        thread.reset();
        FConfigHome.reset();
    }

    template <class Widget> Widget* Control(const char* name) {
        // Both the object name and the widget class have to match. A miss is reported with the
        // name, but the null pointer is still returned, so code that goes on to use the widget
        // must check it if the test is to end in order.
        Widget* widget = dialog->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Shows the dialog modally; whileOpen runs inside the modal loop and must close it.
    // Should it fail to, the dialog is hidden after a generous while so the test ends
    // (hiding does not save).
    int RunModal(const std::function<void()>& whileOpen) {
        // The timer must be started before ShowModal, which does not return until the dialog is
        // closed; it fires once the modal loop handles events. With the dialog as its context, the
        // call is dropped if the dialog is gone by then.
        QTimer::singleShot(0, dialog.get(), whileOpen);
        QTimer safetyNet;
        safetyNet.setSingleShot(true);
        // The timer lives on this stack frame, so a dialog that closes in time takes the timer
        // with it and the failure is never reported. Hiding ends the modal loop, which lets
        // ShowModal return.
        QObject::connect(&safetyNet, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the dialog did not close";
            dialog->hide();
        });
        safetyNet.start(60'000);
        return dialog->ShowModal();
    }

    // A fresh folder of this test's own, removed afterwards.
    const std::filesystem::path& Folder() const { return FConfigHome->Path(); }
    // A path in the fake machine's sysfs and /dev.
    std::string Machine(const std::string& path) const { return (FMachine.Root() / path).string(); }

    // A USB adapter at /dev/<tty> with its by-id link; returns the link.
    std::string PlugInAdapter(const std::string& tty, const std::string& byId,
                              const std::string& serialNumber) {
        // Manufacturer, product and serial number make up the tooltip of the adapter's entries, in
        // the form "manufacturer product (serial)"; the port list test compares that text.
        FMachine.AddUsbAdapter(tty, "1-1",
                               {{"idVendor", "0403"},
                                {"manufacturer", "FTDI"},
                                {"product", "FT232R USB UART"},
                                {"serial", serialNumber}});
        return FMachine.AddLink("by-id", byId, tty);
    }

    // Members are destroyed in reverse order, so even without TearDown the dialog would go before
    // the thread, and the thread before the serial device it calls. Keep this order when adding
    // members.
    NamedPortsSerialApi serial{{kPortA, kPortB}};
    std::unique_ptr<TCommThread> thread;
    std::unique_ptr<TEinstellForm> dialog;

private:
    std::optional<TestConfigHome> FConfigHome;
    FakeMachine FMachine{"settings-dialog-machine"};
};

// ---- every road out saves the controls as they stand --------------------------------

enum class Road { OK, Abbrechen, EscapeKey, WindowFrame };

// One way of leaving the dialog, together with the code ShowModal must return for it. The code
// differs between OK and the other roads, while the saving must not.
struct RoadCase {
    const char* name;
    Road road;
    int result;
};

// gtest finds this through the argument's namespace, so it must stay beside the struct. Without it
// a failure would show the raw bytes of the case.
void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogRoadTest : public SettingsDialogTest, public ::testing::WithParamInterface<RoadCase> {
protected:
    // Runs inside the modal loop. The buttons and Escape go through simulated input; close() sends
    // the same close event as the button in the window frame.
    void Leave(Road road) {
        switch (road) {
        case Road::OK:
            QTest::mouseClick(Control<QPushButton>("OK_Button"), Qt::LeftButton);
            break;
        case Road::Abbrechen:
            QTest::mouseClick(Control<QPushButton>("cancel_buton"), Qt::LeftButton);
            break;
        case Road::EscapeKey:
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            break;
        case Road::WindowFrame:
            dialog->close();
            break;
        }
    }
};

TEST_P(DialogRoadTest, everyRoadOut_savesAllSevenValuesAsTheControlsStand) {
    // Index 1 needs a list with at least two entries when the settings are applied. Opening lists
    // the ports afresh, and the portless machine then yields COM1 to COM4, where index 1 still
    // exists.
    dialog->FillPortList({kPortA, kPortB});
    TReadoutSettings given;
    given.OutputFileName = "/home/anna/alt.txt";
    given.ComIndex = 1;
    given.DataFormat = 1;
    given.ComPort = "/dev/ttyUSB7"; // typed, so not the chosen entry's text
    given.ShowCount = true;
    given.ShowDeviceNumber = false;
    given.ShowDate = true;
    dialog->SetReadoutSettings(given);

    // The user types a new output file name (with a non-ASCII letter) and ticks a box.
    const AnsiString typedName = "/tmp/Messwerte-\xC3\xA4.txt"; // UTF-8 "ä"
    const int result = RunModal([&] {
        QLineEdit* file = Control<QLineEdit>("AusgabeDatei");
        // The old name is selected so that the first typed character replaces it; otherwise the
        // new name would be inserted into the old one.
        file->selectAll();
        Type(file, Q(typedName));
        // The box starts unticked from the given settings, so one click ticks it. Leaving must
        // come last, as it ends the modal loop.
        QTest::mouseClick(Control<QCheckBox>("Geraetnr_zeigen"), Qt::LeftButton);
        Leave(GetParam().road);
    });

    // Only the two edited values differ from the given ones. The other five must come through
    // unchanged, including a port text that matches no entry beside a chosen index of 1.
    TReadoutSettings expected = given;
    expected.OutputFileName = typedName;
    expected.ShowDeviceNumber = true;
    EXPECT_EQ(result, GetParam().result);
    EXPECT_FALSE(dialog->isVisible());
    // Checked twice: first what the dialog hands back to its caller, then what was written to the
    // registry. Either could be right while the other is stale.
    EXPECT_EQ(Tie(dialog->ReadoutSettings()), Tie(expected));
    EXPECT_EQ(StoredValues(), Tie(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DialogRoadTest,
    ::testing::Values(RoadCase{"OK", Road::OK, QDialog::Accepted},
                      RoadCase{"Abbrechen", Road::Abbrechen, QDialog::Rejected},
                      RoadCase{"EscapeKey", Road::EscapeKey, QDialog::Rejected},
                      RoadCase{"WindowFrame", Road::WindowFrame, QDialog::Rejected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, noChoiceAnywhere_savesMinusOneForBothItemIndexes) {
    TReadoutSettings given;
    // -1 stands for no entry chosen and must survive the way through the controls and the registry
    // as -1, not turn into 0, which would be the first entry.
    given.ComIndex = -1;
    given.DataFormat = -1;
    given.ComPort = "COM3";
    dialog->SetReadoutSettings(given);

    RunModal([&] { dialog->close(); });

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(StartwerteKey, false));
    EXPECT_EQ(registry.ReadInteger("COM"), -1);
    EXPECT_EQ(registry.ReadInteger("Datenformat"), -1);
    EXPECT_EQ(registry.ReadString("Com_port"), "COM3");
    EXPECT_EQ(registry.ReadString("Datendatei"), "");
}

// ---- the port list ------------------------------------------------------------------

struct PortListCase {
    // One filling of the port box. A non-empty earlierList is filled in first, which shows that a
    // second filling replaces the items and does not append to them.
    const char* name;
    std::vector<AnsiString> earlierList; // filled first, when not empty
    std::vector<AnsiString> list;
    QStringList expectedItems;
};

void PrintTo(const PortListCase& c, std::ostream* os) {
    *os << c.name;
}

class PortListTest : public SettingsDialogTest,
                     public ::testing::WithParamInterface<PortListCase> {};

TEST_P(PortListTest, fillPortList_setsTheItemsAndShowsTheThreadsDeviceName) {
    // This name is in none of the lists, so the text shown afterwards can only come from the
    // thread, not from an entry that happened to be selected.
    thread->SetDeviceName("/dev/ttyACM3");
    if (!GetParam().earlierList.empty())
        dialog->FillPortList(GetParam().earlierList);

    dialog->FillPortList(GetParam().list);

    const QComboBox* box = Control<QComboBox>("DeviceName_ComboBox");
    EXPECT_EQ(Items(*box), GetParam().expectedItems);
    EXPECT_EQ(box->currentText(), "/dev/ttyACM3");
    // Filling the box is the program's doing: nothing reaches the thread.
    EXPECT_EQ(thread->DeviceName(), "/dev/ttyACM3");
    // The thread is not connected here, so a name pushed by mistake would only be stored. The
    // device name is therefore the sharper check, and this one adds that no port was opened.
    EXPECT_TRUE(serial.OpenRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PortListTest,
    ::testing::Values(
        PortListCase{"emptyList_offersCom1ToCom4", {}, {}, {"COM1", "COM2", "COM3", "COM4"}},
        PortListCase{"names_inTheirOrderWithDuplicates",
                     {},
                     {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS0"},
                     {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS0"}},
        PortListCase{"names_replaceEarlierItems", {"COM7", "COM8"}, {"/dev/ttyS1"}, {"/dev/ttyS1"}},
        PortListCase{"emptyList_replacesEarlierItemsWithCom1ToCom4",
                     {"COM7"},
                     {},
                     {"COM1", "COM2", "COM3", "COM4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, eachOpening_listsThePortsAsTheyAreNow_andKeepsTheStoredName) {
    // The thread gets a different name from the stored one, so a later check can tell whether the
    // dialog's text leaked into it.
    thread->SetDeviceName(kPortA);
    dialog->FillPortList(thread->GetPortNames(true, false)); // as at start-up
    TReadoutSettings settings;
    settings.ComIndex = 0;
    settings.ComPort = "/dev/ttyUSB7"; // stored, but that adapter is not plugged in
    dialog->SetReadoutSettings(settings);
    QComboBox* box = Control<QComboBox>("DeviceName_ComboBox");
    QStringList shown;
    RunModal([&] {
        // The items are copied while the dialog is open, because the list is made on opening;
        // reading it before ShowModal would give the one from start-up.
        shown = Items(*box);
        dialog->close();
    });
    EXPECT_EQ(shown, QStringList({"COM1", "COM2", "COM3", "COM4"}));

    const std::string byId =
        PlugInAdapter("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "A50285BI");
    dialog->SetReadoutSettings(dialog->ReadoutSettings()); // as the main window does
    QStringList tooltips;
    QString text;
    RunModal([&] {
        shown = Items(*box);
        for (int i = 0; i < box->count(); ++i)
            tooltips.append(box->itemData(i, Qt::ToolTipRole).toString());
        text = box->currentText();
        dialog->close();
    });
    // A single adapter gives two entries: its lasting by-id link first, then the plain device.
    // Both carry the same tooltip, as they lead to the same hardware.
    EXPECT_EQ(shown, QStringList({Q(byId), Q(Machine("dev/ttyUSB0"))}));
    EXPECT_EQ(tooltips, QStringList(2, "FTDI FT232R USB UART (A50285BI)"));
    // The name no longer there still shows, is kept, and nothing reached the thread.
    EXPECT_EQ(text, "/dev/ttyUSB7");
    EXPECT_EQ(dialog->ReadoutSettings().ComPort, "/dev/ttyUSB7");
    // The stored index stays 0 although the text is not that of entry 0. Index and text are kept
    // as two values, and refilling the list must not bring one into line with the other.
    EXPECT_EQ(dialog->ReadoutSettings().ComIndex, 0);
    EXPECT_EQ(thread->DeviceName(), kPortA);
    EXPECT_TRUE(serial.OpenRequests().empty());

    // Choosing the lasting name puts the name itself in the box, the thread and the store.
    RunModal([&] {
        // With nothing selected, Down moves from -1 to 0, the by-id entry. Had entry 0 been
        // current already, Down would have gone on to entry 1, the plain device name.
        box->setCurrentIndex(-1);
        QTest::keyClick(box, Qt::Key_Down);
        text = box->currentText();
        dialog->close();
    });
    EXPECT_EQ(text, Q(byId));
    EXPECT_EQ(thread->DeviceName(), byId);
    EXPECT_EQ(dialog->ReadoutSettings().ComPort, byId);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(StartwerteKey, false));
    EXPECT_EQ(registry.ReadString("Com_port"), byId);
}

TEST_F(SettingsDialogTest, portBox_showsAByIdNameWhole) {
    const QString name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QComboBox* box = Control<QComboBox>("DeviceName_ComboBox");
    box->setEditText(name);
    // The dialog has to be shown first, so that the layout gives the inner line edit its final
    // width.
    dialog->show();
    const QLineEdit* edit = box->lineEdit();
    ASSERT_NE(edit, nullptr);
    // A line edit keeps a margin of 2 pixels on either side of its text.
    EXPECT_GE(edit->contentsRect().width() - 4, edit->fontMetrics().horizontalAdvance(name));
}

// ---- the port box and the I/O thread ------------------------------------------------

TEST_F(SettingsDialogTest, portChosenWhileConnected_movesTheConnectionAndShowsTheLine) {
    dialog->ShowPortSettings(); // as at start-up: the construction defaults
    thread->SetStopBits(ONESTOPBIT);
    thread->SetParity(NOPARITY);
    thread->SetByteSize(8);
    thread->SetBaudRate(19200);
    thread->SetDeviceName(kPortA);
    // The connection must exist before the choice is made: on a closed port a new name is only
    // stored, and nothing would be seen to move.
    ASSERT_TRUE(thread->Connect());
    dialog->FillPortList({kPortA, kPortB});
    dialog->show();
    QComboBox* box = Control<QComboBox>("DeviceName_ComboBox");
    // These two checks fix the starting point. Down has to lead from entry 0 to entry 1, and 9600
    // in the box makes the later 19200 proof that the choice refreshed the line display.
    ASSERT_EQ(box->currentIndex(), 0);
    ASSERT_EQ(Control<QComboBox>("BaudRate_ComboBox")->currentText(), "9600");

    QTest::keyClick(box, Qt::Key_Down); // the user chooses the next entry

    EXPECT_EQ(thread->DeviceName(), kPortB);
    EXPECT_TRUE(thread->Connected());
    // Only the first port was closed, so the second is still open. The open requests give the
    // order: the first from Connect, the second from the choice.
    EXPECT_EQ(serial.ClosedNames(), std::vector<std::string>{kPortA});
    EXPECT_EQ(serial.OpenRequests(), (std::vector<std::string>{kPortA, kPortB}));
    EXPECT_EQ(Control<QComboBox>("BaudRate_ComboBox")->currentText(), "19200");
}

TEST_F(SettingsDialogTest, typingInPortBox_pushesEveryIntermediateText) {
    thread->SetDeviceName(kPortA);
    ASSERT_TRUE(thread->Connect());
    dialog->FillPortList({kPortA});
    dialog->show();
    QLineEdit* edit = Control<QComboBox>("DeviceName_ComboBox")->lineEdit();
    ASSERT_NE(edit, nullptr);
    // Puts the cursor at the end without selecting, so that Backspace removes just the last
    // letter.
    edit->end(false);

    QTest::keyClick(edit, Qt::Key_Backspace); // "/dev/fake" does not open
    QTest::keyClick(edit, 'B');               // only stored: the port is closed now

    EXPECT_EQ(thread->DeviceName(), kPortB);
    EXPECT_FALSE(thread->Connected());
    // The edits pass through "/dev/fake" and "/dev/fakeB". The first closes the open port and
    // fails to open, which leaves the thread disconnected. The second could be opened but is never
    // asked for, because a name arriving at a closed port does not connect.
    EXPECT_EQ(serial.OpenRequests(), (std::vector<std::string>{kPortA, "/dev/fake"}));
    EXPECT_EQ(serial.ClosedNames(), std::vector<std::string>{kPortA});
}

TEST_F(SettingsDialogTest, programsOwnSettingsOfTheControls_pushNothingToTheThread) {
    thread->SetDeviceName(kPortA);
    // Connected on purpose: a name pushed by mistake would then show as a closed port and a second
    // open request, not merely as a changed string.
    ASSERT_TRUE(thread->Connect());
    dialog->FillPortList({kPortA, kPortB});
    TReadoutSettings settings;
    settings.ComIndex = 1;
    settings.ComPort = kPortB;

    dialog->SetReadoutSettings(settings);
    dialog->ShowPortSettings();

    EXPECT_EQ(Control<QComboBox>("DeviceName_ComboBox")->currentText(), Q(kPortB));
    EXPECT_EQ(thread->DeviceName(), kPortA);
    EXPECT_TRUE(thread->Connected());
    EXPECT_EQ(serial.OpenRequests(), std::vector<std::string>{kPortA});
    EXPECT_TRUE(serial.ClosedNames().empty());
}

// The four line-parameter boxes are disabled in the form; enabled here, a choice in each
// reaches the thread as its value.
struct LineBoxCase {
    // The key is the one that moves the box off its starting entry, and threadValue reads back the
    // one thread value that this box sets.
    const char* box;
    Qt::Key key;
    std::function<uint32_t(const TCommThread&)> threadValue;
    uint32_t expected;
};

TEST_F(SettingsDialogTest, choiceInALineParameterBox_setsThatValueOnTheThread) {
    // Each box starts at the construction defaults 9600, 8, no and 1. The 8 is the last entry of
    // its list, so only Up can change it, to 7; in the others Down moves to 19200, odd and 1.5.
    const LineBoxCase cases[] = {
        {"BaudRate_ComboBox", Qt::Key_Down, [](const TCommThread& t) { return t.BaudRate(); },
         19200},
        {"ByteSize_ComboBox", Qt::Key_Up, [](const TCommThread& t) { return +t.ByteSize(); }, 7},
        {"Parity_ComboBox", Qt::Key_Down, [](const TCommThread& t) { return +t.Parity(); },
         ODDPARITY},
        {"StopBits_ComboBox", Qt::Key_Down, [](const TCommThread& t) { return +t.StopBits(); },
         ONE5STOPBITS},
    };
    dialog->show();
    for (const LineBoxCase& c : cases) {
        SCOPED_TRACE(c.box);
        QComboBox* box = Control<QComboBox>(c.box);
        // A disabled widget ignores key presses, so without this the choice would never happen.
        box->setEnabled(true);
        QTest::keyClick(box, c.key);
        EXPECT_EQ(c.threadValue(*thread), c.expected);
    }
    EXPECT_TRUE(serial.OpenRequests().empty());
}

// ---- the line-parameter boxes -------------------------------------------------------

struct LineSettingsCase {
    const char* name;
    // Without a value the thread keeps its construction defaults, and the case checks that those
    // are shown.
    std::optional<std::tuple<int32_t, uint8_t, uint8_t, uint8_t>> line; // baud, bits, parity, stop
    QStringList shown;
};

void PrintTo(const LineSettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class LineSettingsTest : public SettingsDialogTest,
                         public ::testing::WithParamInterface<LineSettingsCase> {};

TEST_P(LineSettingsTest, showPortSettings_showsTheThreadsLine) {
    // The tuple is unpacked by position as baud rate, byte size, parity and stop bits. The last
    // three share one type, so a mix-up would compile.
    if (const auto& line = GetParam().line) {
        thread->SetBaudRate(std::get<0>(*line));
        thread->SetByteSize(std::get<1>(*line));
        thread->SetParity(std::get<2>(*line));
        thread->SetStopBits(std::get<3>(*line));
    }

    // The boxes do not follow the thread by themselves in this closed dialog; this call copies the
    // thread's present values into them.
    dialog->ShowPortSettings();

    const QStringList shown{Control<QComboBox>("BaudRate_ComboBox")->currentText(),
                            Control<QComboBox>("ByteSize_ComboBox")->currentText(),
                            Control<QComboBox>("Parity_ComboBox")->currentText(),
                            Control<QComboBox>("StopBits_ComboBox")->currentText()};
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineSettingsTest,
    ::testing::Values(
        LineSettingsCase{"constructionDefaults", std::nullopt, {"9600", "8", "no", "1"}},
        LineSettingsCase{"line19200_8N1",
                         std::make_tuple(19200, 8, NOPARITY, ONESTOPBIT),
                         {"19200", "8", "no", "1"}},
        LineSettingsCase{"line115200_7E2",
                         std::make_tuple(115200, 7, EVENPARITY, TWOSTOPBITS),
                         {"115200", "7", "even", "2"}},
        // Values the lists do not hold: the numbers still show, the codes show no entry.
        LineSettingsCase{
            "valuesOutsideTheLists", std::make_tuple(250000, 9, 7, 3), {"250000", "9", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, opening_showsTheLineTheThreadRunsAt) {
    dialog->ShowPortSettings(); // start-up fills the boxes before the line is set
    thread->SetStopBits(ONESTOPBIT);
    thread->SetParity(NOPARITY);
    thread->SetByteSize(8);
    thread->SetBaudRate(19200);

    QString shownBaudRate;
    RunModal([&] {
        // Read inside the modal loop, so it is what the user sees on opening. The boxes were
        // filled before the rate was set, so 19200 can only come from a refresh while opening.
        shownBaudRate = Control<QComboBox>("BaudRate_ComboBox")->currentText();
        dialog->close();
    });

    EXPECT_EQ(shownBaudRate, "19200");
}

// ---- the output file chooser --------------------------------------------------------

TEST_F(SettingsDialogTest, fileChooser_confirmedSetsThePathCancelledChangesNothing) {
    struct Case {
        const char* name;
        bool confirmed;
        AnsiString chosen;
        AnsiString expected;
    };
    const Case cases[] = {
        {"confirmed", true, "/tmp/neu.txt", "/tmp/neu.txt"},
        {"cancelled", false, "/tmp/verworfen.txt", "/tmp/alt.txt"},
    };
    QLineEdit* file = Control<QLineEdit>("AusgabeDatei");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one dialog, so the text is reset each time; otherwise the cancelled
        // case would start from the name confirmed before it.
        file->setText("/tmp/alt.txt");
        AnsiString offered;
        QWidget* parent = nullptr;
        // The name goes both ways: the chooser receives the present text and leaves its choice in
        // the same variable. The function refers to this pass's locals, so each pass installs its
        // own.
        dialog->ExecuteOpenDialog = [&](QWidget* p, AnsiString& fileName) {
            parent = p;
            offered = fileName;
            fileName = c.chosen; // a chooser may change the name even when cancelled
            return c.confirmed;
        };

        // click() runs the handler before it returns, so the results can be checked on the next
        // lines.
        Control<QPushButton>("DateiWahl")->click();

        EXPECT_EQ(offered, "/tmp/alt.txt");
        EXPECT_EQ(parent, dialog.get());
        EXPECT_EQ(file->text(), Q(c.expected));
    }
}

// The output file is created when it is missing, so the chooser must take a name that
// does not exist yet.
TEST_F(SettingsDialogTest, defaultFileChooser_acceptsTheNameOfANewFile) {
    const std::filesystem::path newFile = Folder() / "neu.txt";
    ASSERT_FALSE(std::filesystem::exists(newFile));
    bool chooserSeen = false;
    // Has to be queued before the click below, which does not return until the chooser is closed;
    // the function then runs inside the chooser's own event loop.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        chooserSeen = chooser != nullptr;
        if (!chooser)
            return;
        // The name is only selected here. Accepting goes through the meta-object by name, because
        // QFileDialog declares accept as protected.
        chooser->selectFile(QString::fromStdString(newFile.string()));
        // A chooser for existing files refuses this name and stays open.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    // Should anything stay open, close every modal window after a generous while.
    QTimer safetyNet;
    QObject::connect(&safetyNet, &QTimer::timeout, [] {
        // Several windows can be stacked, such as a warning on top of the chooser. Hiding the
        // topmost one makes the next one active, and the loop ends when none is left.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "still open: " << modal->metaObject()->className();
            modal->hide();
        }
    });
    safetyNet.start(60'000);

    Control<QPushButton>("DateiWahl")->click();

    EXPECT_TRUE(chooserSeen);
    EXPECT_EQ(Control<QLineEdit>("AusgabeDatei")->text(), QString::fromStdString(newFile.string()));
    EXPECT_FALSE(std::filesystem::exists(newFile)); // choosing creates nothing
}

// ---- the data format group ----------------------------------------------------------

TEST_F(SettingsDialogTest, dataFormatIndex_isClampedAndNoneReadsMinusOne) {
    // The index set first, the index written over it, and what the two buttons and the read-back
    // must show then.
    struct Case {
        int before;
        int written;
        bool rawShown;
        bool textShown;
        int readBack;
    };
    // Values above the last button are clamped to it, so 7 gives 1, the text format. Values below
    // -1 become -1, so -5 leaves both buttons off. The starting value matters too: going from 0 to
    // -1 must clear a button that is already checked.
    const Case cases[] = {
        {-1, 7, false, true, 1}, {1, -5, false, false, -1}, {0, 1, false, true, 1},
        {1, 0, true, false, 0},  {0, -1, false, false, -1}, {-1, -1, false, false, -1},
    };
    QRadioButton* raw = Control<QRadioButton>("RawFormat_Button");
    QRadioButton* text = Control<QRadioButton>("TextFormat_Button");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.written);
        TReadoutSettings settings;
        settings.DataFormat = c.before;
        dialog->SetReadoutSettings(settings);
        settings.DataFormat = c.written;

        dialog->SetReadoutSettings(settings);

        EXPECT_EQ(raw->isChecked(), c.rawShown);
        EXPECT_EQ(text->isChecked(), c.textShown);
        EXPECT_EQ(dialog->ReadoutSettings().DataFormat, c.readBack);
    }
}

TEST_F(SettingsDialogTest, dataFormatAfterNone_userChoicesStayExclusive) {
    TReadoutSettings settings;
    // A button is checked first, so that -1 really has to clear one. Qt does not let the checked
    // button of an exclusive group simply be switched off, so clearing is a special step that
    // could upset the group.
    settings.DataFormat = 0;
    dialog->SetReadoutSettings(settings);
    settings.DataFormat = -1;
    dialog->SetReadoutSettings(settings);
    QRadioButton* raw = Control<QRadioButton>("RawFormat_Button");
    QRadioButton* text = Control<QRadioButton>("TextFormat_Button");

    // If clearing had left the group without exclusivity, both buttons would stay checked after
    // these two clicks and the index would be ambiguous.
    raw->click();
    text->click();

    EXPECT_FALSE(raw->isChecked());
    EXPECT_TRUE(text->isChecked());
    EXPECT_EQ(dialog->ReadoutSettings().DataFormat, 1);
}

// ---- the form -----------------------------------------------------------------------

QString Caption(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    // Push buttons, check boxes and radio buttons all derive from QAbstractButton, so this one
    // branch serves them all.
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(&widget))
        return group->title();
    if (const auto* box = qobject_cast<const QComboBox*>(&widget))
        return box->currentText();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
        return edit->text();
    // Matches no caption in the table, so a widget of a kind not handled above fails the
    // comparison.
    return "?";
}

TEST_F(SettingsDialogTest, form_hasEveryControlWhereTheLayoutPutsIt) {
    // Position and size are relative to the dialog, in the order left, top, width, height.
    struct Row {
        const char* name;
        const char* className;
        QRect geometry;
        QString caption;
    };
    // The port box ends at 8 + 546 = 554, the same right edge as the stop bits box at 489 + 65.
    const Row rows[] = {
        {"Name", "QLabel", {8, 8, 27, 13}, "Name"},
        // The line parameters sit right of the output file, leaving the whole first row
        // to the port box, wide enough for a by-id name.
        {"Label1", "QLabel", {288, 52, 50, 13}, "Baud Rate"},
        {"Label4", "QLabel", {355, 52, 44, 13}, "Byte Size"},
        {"Label2", "QLabel", {422, 52, 28, 13}, "Parity"},
        {"Label3", "QLabel", {489, 52, 42, 13}, "Stop Bits"},
        {"DeviceName_ComboBox", "QComboBox", {8, 24, 546, 21}, "COM1"},
        {"BaudRate_ComboBox", "QComboBox", {288, 68, 65, 21}, "9600"},
        {"ByteSize_ComboBox", "QComboBox", {355, 68, 65, 21}, "8"},
        {"Parity_ComboBox", "QComboBox", {422, 68, 65, 21}, "no"},
        {"StopBits_ComboBox", "QComboBox", {489, 68, 65, 21}, "1"},
        {"OK_Button", "QPushButton", {392, 169, 75, 25}, "OK"},
        {"cancel_buton", "QPushButton", {392, 200, 75, 25}, "Abbrechen"},
        {"DateiWahl", "QPushButton", {215, 68, 33, 25}, "..."},
        {"AusgabeDatei", "QLineEdit", {8, 68, 193, 21}, ""},
        {"Datenformat", "QGroupBox", {16, 112, 122, 65}, "Datenformat"},
        {"Anzahl_zeigen", "QCheckBox", {151, 120, 97, 17}, "Anzahl anzeigen"},
        {"Geraetnr_zeigen", "QCheckBox", {151, 143, 97, 17}, QString::fromUtf8("Gerätenummer")},
        {"Datum_anzeigen", "QCheckBox", {151, 166, 97, 17}, "Datum anzeigen"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QWidget* widget = Control<QWidget>(row.name);
        ASSERT_NE(widget, nullptr);
        // The lookup by QWidget accepts every widget class, so the exact class is checked here.
        // The parent check below matters for the position, which is relative to the direct parent.
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        EXPECT_EQ(widget->parentWidget(), dialog.get());
        EXPECT_EQ(widget->pos(), row.geometry.topLeft());
        EXPECT_EQ(widget->height(), row.geometry.height());
        // Labels and check boxes grow to show their whole caption in the face at hand.
        const bool fitsCaption =
            QString(row.className) == "QLabel" || QString(row.className) == "QCheckBox";
        if (fitsCaption) {
            EXPECT_GE(widget->width(), row.geometry.width());
            EXPECT_GE(widget->width(), widget->sizeHint().width());
        } else {
            EXPECT_EQ(widget->width(), row.geometry.width());
        }
        EXPECT_EQ(Caption(*widget), row.caption);
    }

    EXPECT_EQ(dialog->windowTitle(), "Einstellungen");
    EXPECT_EQ(dialog->size(), QSize(562, 294));
    // Minimum and maximum equal the size, so the user cannot resize the dialog and the fixed
    // positions stay valid.
    EXPECT_EQ(dialog->minimumSize(), QSize(562, 294));
    EXPECT_EQ(dialog->maximumSize(), QSize(562, 294));
    EXPECT_EQ(dialog->font().pointSize(), 8);
    EXPECT_EQ(dialog->font().family(), "Tahoma");
    EXPECT_EQ(dialog->font().styleHint(), QFont::SansSerif);
    EXPECT_TRUE(Control<QPushButton>("OK_Button")->isDefault());

    const QRadioButton* raw = Control<QRadioButton>("RawFormat_Button");
    const QRadioButton* text = Control<QRadioButton>("TextFormat_Button");
    // The radio buttons sit in the group box and not directly in the dialog, which is why they are
    // missing from the table above.
    EXPECT_EQ(raw->parentWidget(), Control<QGroupBox>("Datenformat"));
    EXPECT_EQ(text->parentWidget(), Control<QGroupBox>("Datenformat"));
    EXPECT_EQ(raw->text(), "Raw-Format");
    EXPECT_EQ(text->text(), "Text-Format");
    EXPECT_FALSE(raw->isChecked() || text->isChecked());
    EXPECT_EQ(dialog->ReadoutSettings().DataFormat, -1);
}

TEST_F(SettingsDialogTest, form_portBoxEditableAndEmptyLineBoxesDisabledWithTheirItems) {
    const QComboBox* port = Control<QComboBox>("DeviceName_ComboBox");
    EXPECT_TRUE(port->isEditable());
    EXPECT_TRUE(port->isEnabled());
    // The new box has no entries although it shows "COM1", as the table of controls expects: the
    // text of an editable box is independent of its list.
    EXPECT_EQ(port->count(), 0);

    // 110 appears twice in the list, so 9600 is at index 6 and 19200 at index 7. The duplicate has
    // to be counted whenever a position is turned into a rate.
    const std::pair<const char*, QStringList> lineBoxes[] = {
        {"BaudRate_ComboBox",
         {"110", "110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
          "115200"}},
        {"ByteSize_ComboBox", {"4", "5", "6", "7", "8"}},
        {"Parity_ComboBox", {"no", "odd", "even", "mark", "space"}},
        {"StopBits_ComboBox", {"1", "1.5", "2"}},
    };
    for (const auto& [name, items] : lineBoxes) {
        SCOPED_TRACE(name);
        const QComboBox* box = Control<QComboBox>(name);
        EXPECT_FALSE(box->isEnabled());
        EXPECT_EQ(Items(*box), items);
    }
}

TEST_F(SettingsDialogTest, form_tabOrderFollowsTheLayout) {
    const QStringList expected{"DeviceName_ComboBox", "BaudRate_ComboBox", "ByteSize_ComboBox",
                               "Parity_ComboBox",     "StopBits_ComboBox", "OK_Button",
                               "cancel_buton",        "DateiWahl",         "AusgabeDatei",
                               "RawFormat_Button",    "TextFormat_Button", "Anzahl_zeigen",
                               "Geraetnr_zeigen",     "Datum_anzeigen"};
    QStringList chain;
    QWidget* start = Control<QWidget>("DeviceName_ComboBox");
    QWidget* widget = start;
    // The focus chain is a ring, so the walk ends on returning to its start. The test comes after
    // the step because the starting widget itself must be recorded.
    do {
        // The chain also holds widgets that are not in the expected list, such as labels and the
        // group box; these are skipped. Only the relative order of the named controls counts, and
        // a missing one shortens the list and fails the comparison.
        if (expected.contains(widget->objectName()) && !chain.contains(widget->objectName()))
            chain.append(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != start);

    EXPECT_EQ(chain, expected);
}

} // namespace
