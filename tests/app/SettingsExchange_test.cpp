/*
 * Works the settings dialog through its own widgets and checks what the main form holds
 * afterwards. OpenSettings is given a callback that reads or changes the open dialog and also
 * closes it; the expectations follow once it has returned. Values read inside the callback are
 * carried out in local variables. The tests cover the transfer and saving of settings, the line
 * parameters shown, and a change of port while connected.
 */
#include "tests/app/MainFormFixture.h"

#include "protocol/CommandFrames.h"
#include "settings_dialog/Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

namespace {

using SettingsExchangeTest = MainFormTest;

// Cancel and Escape are listed beside OK on purpose: whichever way the dialog closes, its values
// are taken over and saved.
TEST_F(SettingsExchangeTest, everyRoadOut_takesOverTheDialogsValues_andSavesThem) {
    const struct {
        const char* road;
        std::function<void(QDialog&)> close;
    } roads[] = {
        {"OK", [](QDialog& d) { In<QPushButton>(d, "OK_Button").click(); }},
        {"Abbrechen", [](QDialog& d) { In<QPushButton>(d, "cancel_buton").click(); }},
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"window frame", [](QDialog& d) { d.close(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        MakeForm();
        // Starts from default settings, so that nothing the previous road saved can decide the
        // outcome.
        Form->SetReadoutSettings(TReadoutSettings());
        EditSettings(*Form, [&](TReadoutSettings& s) {
            s.OutputFileName = Files.File("before.txt");
            s.DataFormat = 1;
            s.ShowCount = true;
        });
        const std::string chosen = Files.File(std::string(road.road) + ".txt");
        // Stays false if the callback never runs, so a dialog that did not open fails the test
        // too.
        bool shownAsBefore = false;
        OpenSettings([&](QDialog& d) {
            shownAsBefore =
                In<QLineEdit>(d, "AusgabeDatei").text().toStdString() == Files.File("before.txt") &&
                In<QRadioButton>(d, "TextFormat_Button").isChecked() &&
                In<QCheckBox>(d, "Anzahl_zeigen").isChecked() &&
                !In<QCheckBox>(d, "Datum_anzeigen").isChecked();
            In<QLineEdit>(d, "AusgabeDatei").setText(QString::fromStdString(chosen));
            In<QRadioButton>(d, "RawFormat_Button").setChecked(true);
            In<QCheckBox>(d, "Datum_anzeigen").setChecked(true);
            road.close(d);
        });
        EXPECT_TRUE(shownAsBefore);
        EXPECT_EQ(Form->ReadoutSettings().OutputFileName, chosen);
        EXPECT_EQ(Form->ReadoutSettings().DataFormat, 0);
        // The dialog was given this value and the callback left it alone; it must survive the
        // exchange beside the changed ones.
        EXPECT_TRUE(Form->ReadoutSettings().ShowCount);
        EXPECT_TRUE(Form->ReadoutSettings().ShowDate);
        // Each road has a file name of its own, so a match cannot be left over from the road
        // before.
        EXPECT_NE(HiveText().find("\"Datendatei\"=\"" + chosen + "\""), std::string::npos);
        Form.reset();
    }
}

TEST_F(SettingsExchangeTest, lineParameterBoxes_showTheLineThePortRunsWith) {
    MakeForm();
    QString baud, bits;
    // A combo box reports -1 when nothing is selected, so -2 tells an untouched variable from an
    // empty box.
    int parity = -2, stopBits = -2;
    OpenSettings([&](QDialog& d) {
        baud = In<QComboBox>(d, "BaudRate_ComboBox").currentText();
        bits = In<QComboBox>(d, "ByteSize_ComboBox").currentText();
        parity = In<QComboBox>(d, "Parity_ComboBox").currentIndex();
        stopBits = In<QComboBox>(d, "StopBits_ComboBox").currentIndex();
        d.close();
    });
    EXPECT_EQ(baud, "19200");
    EXPECT_EQ(bits, "8");
    // The box's index is compared with the constant itself, so the order of its entries must
    // follow the constants' values.
    EXPECT_EQ(parity, NOPARITY);
    EXPECT_EQ(stopBits, ONESTOPBIT);
}

TEST_F(SettingsExchangeTest, portThatCannotOpen_typedWhileConnected_leavesCaptionConnect) {
    TPseudoTerminal device;
    MakeForm();
    ConnectTo(device.SlavePath(), Files.File("out.txt"));
    ASSERT_EQ(ConnectButton().text(), "Disconnect");
    OpenSettings([&](QDialog& d) {
        QLineEdit* edit = In<QComboBox>(d, "DeviceName_ComboBox").lineEdit();
        // With the old name selected, the typed keys replace it instead of adding to it.
        edit->selectAll();
        QTest::keyClicks(edit, "COM9x");
        In<QPushButton>(d, "OK_Button").click();
    });
    EXPECT_FALSE(Form->Thread().Connected());
    EXPECT_EQ(ConnectButton().text(), "Connect");
    // The name that failed is kept as the setting, so the user finds it again and can correct it.
    EXPECT_EQ(Form->ReadoutSettings().ComPort, "COM9x");
}

} // namespace
