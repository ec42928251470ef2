/*
 * Drives the main window through its own controls and checks layout, stored settings, the connect
 * toggle, closing and the two device commands. The constructor loads the settings and looks at the
 * command line, so a test prepares both before MakeForm. A pseudo terminal plays the device: bytes
 * written to it pass through the form's communication thread into the read-out list and the output
 * file, and button clicks come out of it as command frames. Reception is asynchronous, so tests
 * wait for a finished read-out before the next step. Messages and questions land in the fixture's
 * lists instead of blocking.
 */
#include "tests/app/MainFormFixture.h"

#include "protocol/CommandFrames.h"
#include "settings_dialog/Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// ---- the form

struct ControlCase {
    const char* name;
    QRect geometry;
    // UTF-8 bytes, decoded with fromUtf8 before the comparison because "Speicher löschen" has an
    // umlaut.
    const char* text;
};

// The window is never shown here, so these are the places the constructor itself gives the
// controls.
TEST_F(MainFormTest, layout_controlsHaveTheirNamesPlacesAndCaptions) {
    MakeForm();
    const ControlCase buttons[] = {
        {"Connect_Button", {407, 109, 75, 25}, "Connect"},
        {"Exit_Button", {408, 152, 75, 25}, "Exit"},
        {"Button1", {8, 8, 89, 25}, "Daten auslesen"},
        {"Button2", {384, 8, 98, 25}, "Speicher löschen"},
    };
    for (const auto& c : buttons) {
        EXPECT_EQ(Control<QPushButton>(c.name).geometry(), c.geometry) << c.name;
        EXPECT_EQ(Control<QPushButton>(c.name).text(), QString::fromUtf8(c.text)) << c.name;
    }
    // The label keeps its place and grows to show its whole caption.
    QLabel& label = Control<QLabel>("Label5");
    EXPECT_EQ(label.pos(), QPoint(8, 39));
    // The width depends on the font: a caption needing 95 pixels demands at least 95, one needing
    // 60 still demands 80.
    EXPECT_GE(label.width(), std::max(80, label.sizeHint().width()));
    EXPECT_GE(label.height(), 13);
    EXPECT_EQ(Control<QLabel>("Label5").text(), "Gelesene Daten:");
    EXPECT_EQ(Memo().geometry(), QRect(8, 58, 385, 159));
    EXPECT_EQ(Memo().lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(Memo().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Memo().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(Memo().toPlainText().isEmpty());
}

TEST_F(MainFormTest, layout_windowMenuTabOrderAndTimer) {
    TMain_Form& form = MakeForm();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "Tiravel");
    EXPECT_EQ(form.centralWidget()->size(), QSize(490, 238));
    EXPECT_EQ(form.pos(), QPoint(502, 190));
    EXPECT_EQ(form.font().pointSize(), 8);

    const QList<QAction*> menu = form.menuBar()->actions();
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.front()->objectName(), "Einstellungen");
    EXPECT_EQ(menu.front()->text(), "Einstellungen");
    EXPECT_EQ(menu.front()->menu(), nullptr) << "the item acts on a click, it opens no menu";

    QStringList order;
    const QStringList named = {"Receive_Memo", "Connect_Button", "Exit_Button", "Button1",
                               "Button2"};
    // The focus chain is a ring that also runs through widgets without a name of interest. The
    // walk starts at the memo, keeps just the five named controls, and ends when it is back at the
    // memo, so the order has to begin with Receive_Memo.
    QWidget* w = &Memo();
    do {
        if (named.contains(w->objectName()))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != &Memo());
    EXPECT_EQ(order, named);

    // SetUp passes the program name alone, which leaves the timer idle; its interval is set all
    // the same.
    EXPECT_FALSE(form.AutoTimer().isActive());
    EXPECT_EQ(form.AutoTimer().interval(), 1000);
}

// ---- construction

TEST_F(MainFormTest, construction_loadsStoredSettings_thenSetsTheLineAndTheStoredPort) {
    // Flags are stored as numbers and any nonzero one counts as set: 5 for Anzahl_zeigen must load
    // as true, 0 for Geraetnr_zeigen as false.
    WriteHive({R"("Datendatei"="/tmp/logger.txt")", R"("COM"=dword:00000002)",
               R"("Datenformat"=dword:00000007)", R"("Com_port"="/dev/ttyUSB3")",
               R"("Anzahl_zeigen"=dword:00000005)", R"("Geraetnr_zeigen"=dword:00000000)",
               R"("Datum_anzeigen"=dword:00000001)"});
    TMain_Form& form = MakeForm();
    EXPECT_EQ(form.ReadoutSettings().OutputFileName, "/tmp/logger.txt");
    EXPECT_EQ(form.ReadoutSettings().ComIndex, 2);
    EXPECT_EQ(form.ReadoutSettings().DataFormat, 7);
    EXPECT_EQ(form.ReadoutSettings().ComPort, "/dev/ttyUSB3");
    EXPECT_TRUE(form.ReadoutSettings().ShowCount);
    EXPECT_FALSE(form.ReadoutSettings().ShowDeviceNumber);
    EXPECT_TRUE(form.ReadoutSettings().ShowDate);

    // The thread takes the port from the stored name, not from the stored index 2.
    EXPECT_EQ(form.Thread().DeviceName(), "/dev/ttyUSB3");
    EXPECT_EQ(form.Thread().BaudRate(), 19200u);
    EXPECT_EQ(form.Thread().ByteSize(), 8);
    EXPECT_EQ(form.Thread().Parity(), NOPARITY);
    EXPECT_EQ(form.Thread().StopBits(), ONESTOPBIT);
    EXPECT_FALSE(form.Thread().Connected());
    EXPECT_FALSE(form.OutputFileOpen());
    EXPECT_EQ(form.SettingsStore(), FormPosReg());
    // The global pointer must refer to the dialog owned by this very form, and that dialog must
    // work on this form's thread.
    ASSERT_EQ(EinstellForm, form.findChild<TEinstellForm*>());
    EXPECT_EQ(EinstellForm->CommThread, &form.Thread());
}

TEST_F(MainFormTest, construction_onAMachineWithoutSerialPorts_offersCOM1ToCOM4) {
    MakeForm();
    const auto& box = *EinstellForm->findChild<QComboBox*>("DeviceName_ComboBox");
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    // Comparing whole lists also fixes the order and rules out further entries.
    EXPECT_EQ(items, QStringList({"COM1", "COM2", "COM3", "COM4"}));
}

TEST_F(MainFormTest, construction_firstStart_storesDefaultsAndLeavesThePortUnnamed) {
    TMain_Form& form = MakeForm();
    EXPECT_EQ(form.ReadoutSettings().OutputFileName, "");
    EXPECT_EQ(form.Thread().DeviceName(), "");
    // Nothing in the test saves, so whatever the hive holds now was written during construction.
    // The file name is stored even though it is empty, while the port gets no entry until there is
    // one to store.
    const std::string hive = HiveText();
    EXPECT_NE(hive.find("\"Datendatei\"=\"\""), std::string::npos) << hive;
    EXPECT_EQ(hive.find("Com_port"), std::string::npos) << hive;
}

TEST_F(MainFormTest, commandLine_armsTimerOnlyWithArguments) {
    const struct {
        std::vector<const char*> arguments;
        bool armed;
    } cases[] = {{{}, false}, {{"x"}, true}, {{""}, true}, {{"anything", "more"}, true}};
    // SetArguments puts the program name in front, so {} gives an argument count of 1 and {""}
    // gives 2. An empty argument therefore arms the timer too: the count decides, not the text.
    for (const auto& c : cases) {
        SetArguments(c.arguments);
        TMain_Form& form = MakeForm();
        EXPECT_EQ(form.AutoTimer().isActive(), c.armed) << c.arguments.size();
        EXPECT_EQ(form.AutoTimer().interval(), 1000);
        // MakeForm builds the new window before its assignment destroys the old one; without this
        // reset two windows would exist at once in the next round.
        Form.reset();
    }
}

// ---- connect toggle

TEST_F(MainFormTest, connectWithEmptyOutputName_showsMessage_andChangesNothing) {
    // The port is a working one, so the missing file name is the only thing that can stop the
    // connect.
    TPseudoTerminal device;
    MakeForm();
    ConnectTo(device.SlavePath(), "");
    EXPECT_EQ(Messages, std::vector<AnsiString>{NoOutputFile});
    EXPECT_FALSE(Form->Thread().Connected());
    EXPECT_FALSE(Form->OutputFileOpen());
    EXPECT_EQ(ConnectButton().text(), "Connect");
}

TEST_F(MainFormTest, connectedWithEmptyOutputName_pressDisconnects) {
    TPseudoTerminal device;
    MakeForm();
    ConnectTo(device.SlavePath(), Files.File("out.txt"));
    ASSERT_TRUE(Form->Thread().Connected());
    ASSERT_EQ(ConnectButton().text(), "Disconnect");

    // The name is needed for connecting only. With it gone, a press on a connected window must
    // still disconnect and show no message.
    EditSettings(*Form, [&](TReadoutSettings& s) { s.OutputFileName.clear(); });
    ConnectButton().click();
    EXPECT_FALSE(Form->Thread().Connected());
    EXPECT_EQ(ConnectButton().text(), "Connect");
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainFormTest, failedConnect_keepsConnectCaption_andTheFileOpen) {
    MakeForm();
    const std::string out = Files.File("new.txt");
    // The output file is opened before the port is tried, so a port path that doesn't exist leaves
    // a new, empty, open file behind.
    ConnectTo(Files.File("no-such-port"), out);
    EXPECT_FALSE(Form->Thread().Connected());
    EXPECT_EQ(ConnectButton().text(), "Connect");
    EXPECT_TRUE(Form->OutputFileOpen());
    EXPECT_TRUE(FileExists(out));
    EXPECT_EQ(ReadFileBytes(out), "");

    // The next press opens the file again and tries once more.
    ConnectButton().click();
    EXPECT_TRUE(Form->OutputFileOpen());
    EXPECT_EQ(ConnectButton().text(), "Connect");
}

TEST_F(MainFormTest, readOuts_areAppendedAfterOldContents_acrossDisconnectAndReconnect) {
    TPseudoTerminal device;
    MakeForm();
    const std::string out = Files.File("out.txt");
    WriteFileBytes(out, "old contents\r\n");

    ConnectTo(device.SlavePath(), out);
    ASSERT_TRUE(Form->Thread().Connected());
    device.Write("first read-out\r\n");
    // Disconnecting earlier could cut the read-out short. The list of finished read-outs survives
    // the reconnect, which is why the second wait below expects 2.
    ASSERT_TRUE(WaitUntil([&] { return Form->Readouts().Finished().size() == 1; }));

    ConnectButton().click(); // disconnects and opens the file anew
    EXPECT_FALSE(Form->Thread().Connected());
    EXPECT_TRUE(Form->OutputFileOpen()) << "the file stays open after the disconnect";
    EXPECT_FALSE(FileIsFree(out));

    ConnectButton().click();
    ASSERT_TRUE(Form->Thread().Connected());
    device.Write("second read-out\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Form->Readouts().Finished().size() == 2; }));
    // Closing releases the file, so the bytes compared next are all that the window wrote.
    Form->Close();

    EXPECT_EQ(ReadFileBytes(out), "old contents\r\nfirst read-out\r\nsecond read-out\r\n");
}

TEST_F(MainFormTest, outputFile_isHeldExclusively_untilTheWindowCloses) {
    TPseudoTerminal device;
    MakeForm();
    const std::string out = Files.File("out.txt");
    ConnectTo(device.SlavePath(), out);
    ASSERT_TRUE(Form->OutputFileOpen());
    EXPECT_FALSE(FileIsFree(out)) << "a second open must fail while the window holds it";
    Form->Close();
    EXPECT_TRUE(FileIsFree(out));
}

// ---- closing

TEST_F(MainFormTest, closingByEachRoad_disconnectsAndReleasesTheFile) {
    // Each string selects the way of closing, names that round's output file and labels its
    // failures.
    const char* roads[] = {"Exit_Button", "window frame"};
    for (const char* road : roads) {
        TPseudoTerminal device;
        MakeForm();
        const std::string out = Files.File(std::string(road) + ".txt");
        ConnectTo(device.SlavePath(), out);
        ASSERT_TRUE(Form->Thread().Connected()) << road;
        // Shown first, because a window that was never visible would pass the visibility check
        // below without closing.
        Form->show();
        if (std::string(road) == "Exit_Button")
            Control<QPushButton>("Exit_Button").click();
        else
            Form->close();
        EXPECT_FALSE(Form->isVisible()) << road;
        EXPECT_FALSE(Form->Thread().Connected()) << road;
        EXPECT_FALSE(Form->OutputFileOpen()) << road;
        EXPECT_TRUE(FileIsFree(out)) << road;
        // The port is free again: another open of it succeeds.
        TCommThread other;
        other.SetDeviceName(device.SlavePath());
        EXPECT_TRUE(other.Connect()) << road;
        other.Disconnect();
        // The window goes before the pseudo terminal does, which is destroyed at the end of each
        // round.
        Form.reset();
    }
}

TEST_F(MainFormTest, exitBeforeAnyConnect_closesTheWindow) {
    MakeForm().show();
    Control<QPushButton>("Exit_Button").click();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->OutputFileOpen());
    EXPECT_TRUE(Messages.empty());
}

// ---- commands

TEST_F(MainFormTest, buttons_sendTheirFrames_withoutAsking_onTheEverydayRoad) {
    // Connect, read, clear: the read-out arrived whole, so nothing is asked.
    TPseudoTerminal device;
    MakeForm();
    ConnectTo(device.SlavePath(), Files.File("out.txt"));
    ASSERT_TRUE(Form->Thread().Connected());
    Control<QPushButton>("Button1").click();
    // ReadAtLeast may return more than 13 bytes, so equality also shows that nothing but the one
    // frame was sent.
    EXPECT_EQ(device.ReadAtLeast(13), BuildCommandFrame('D').Bytes());
    device.Write(MakeReadout(3));
    // The clear below goes unasked only once the read-out has finished. A question would get the
    // fixture's default answer, no, and be recorded in Questions.
    ASSERT_TRUE(WaitUntil([&] { return Form->Readouts().Finished().size() == 1; }));
    Control<QPushButton>("Button2").click();
    EXPECT_EQ(device.ReadAtLeast(13), BuildCommandFrame('E').Bytes());
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(Questions.empty());
}

TEST_F(MainFormTest, buttonsWhileDisconnected_returnWithoutSending) {
    MakeForm();
    Control<QPushButton>("Button1").click();
    Control<QPushButton>("Button2").click();
    EXPECT_FALSE(Form->Thread().Connected());
    EXPECT_TRUE(Messages.empty());
    // Two clicks give one question: the read button returns silently, and only the clear button
    // asks.
    EXPECT_EQ(Questions.size(), 1u) << "nothing was read: the clear is asked first";
}

} // namespace
