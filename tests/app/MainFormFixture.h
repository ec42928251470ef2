#pragma once
// The window tests' fixture: a fresh hive folder, answered message boxes, a window on a
// machine without serial ports of its own, and its controls by name.

#include "tests/app/AppTestSupport.h"

#include "app/Application.h"
#include "app/Main_Unit.h"
#include "platform/Params.h"
#include "settings_dialog/Unit1.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

const char* const NoOutputFile = "Noch keine Ausgabedatei angegeben";

class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
        SetShowMessageHook([this](const AnsiString& text) { Messages.push_back(text); });
        SetShowExceptionHook([this](const AnsiString& text) { Errors.push_back(text); });
        SetAskYesNoHook([this](const AnsiString& text) {
            Questions.push_back(text);
            return AnswerYes;
        });
        SetArguments({});
    }

    void TearDown() override {
        Form.reset();
        SetShowMessageHook({});
        SetShowExceptionHook({});
        SetAskYesNoHook({});
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    static void SetArguments(std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "tiravel");
        SetCommandLine(static_cast<int>(arguments.size()), arguments.data());
    }

    // A window on a machine without serial ports of its own (an empty device map).
    TMain_Form& MakeForm() {
        DeviceMapRoots roots;
        roots.Sys = Machine.File("sys");
        roots.Dev = Machine.File("dev");
        Form = std::make_unique<TMain_Form>(SystemSerialApi(), roots);
        return *Form;
    }

    template <typename T> T& Control(const char* name) {
        T* control = Form->findChild<T*>(name);
        if (control == nullptr)
            throw std::runtime_error(std::string("no control ") + name);
        return *control;
    }

    QPushButton& ConnectButton() { return Control<QPushButton>("Connect_Button"); }
    QPlainTextEdit& Memo() { return Control<QPlainTextEdit>("Receive_Memo"); }

    // Names the output file and the port, and presses Connect.
    void ConnectTo(const std::string& port, const std::string& outputFile) {
        EditSettings(*Form, [&](TReadoutSettings& s) { s.OutputFileName = outputFile; });
        Form->Thread().SetDeviceName(port);
        ConnectButton().click();
    }

    // The read-out options, as the settings dialog would leave them.
    void UseOptions(const ReadoutOptions& options) {
        EditSettings(*Form, [&](TReadoutSettings& s) {
            s.DataFormat = options.DataFormat;
            s.ShowDeviceNumber = options.ShowDeviceNumber;
            s.ShowCount = options.ShowCount;
            s.ShowDate = options.ShowDate;
        });
    }

    // Names the output file and opens it, as a connect would.
    void OpenOutput(const std::string& path) {
        EditSettings(*Form, [&](TReadoutSettings& s) { s.OutputFileName = path; });
        ASSERT_TRUE(Form->OpenOutputFile());
    }

    bool FileIsFree(const std::string& path) {
        const int handle = FileOpen(path, fmOpenReadWrite);
        if (handle == -1)
            return false;
        FileClose(handle);
        return true;
    }

    template <typename T> static T& In(QDialog& dialog, const char* name) {
        T* control = dialog.findChild<T*>(name);
        if (control == nullptr)
            throw std::runtime_error(std::string("no control ") + name);
        return *control;
    }

    // Opens the dialog from the menu; answer acts in it and closes it.
    void OpenSettings(std::function<void(QDialog&)> answer) {
        AnswerWhenShown(*EinstellForm, std::move(answer));
        Form->findChild<QAction*>("Einstellungen")->trigger();
        ASSERT_FALSE(EinstellForm->isVisible());
    }

    // What a user's choice of an entry of the port box does.
    static void ChoosePort(QDialog& dialog, const std::string& port) {
        auto& box = In<QComboBox>(dialog, "DeviceName_ComboBox");
        const QString name = QString::fromLocal8Bit(port.c_str());
        if (box.findText(name) < 0)
            box.addItem(name);
        box.setCurrentIndex(box.findText(name));
        emit box.textActivated(name);
    }

    TTempDir Config;
    TTempDir Machine;
    TTempDir Files;
    std::vector<AnsiString> Messages;
    std::vector<AnsiString> Errors;
    std::vector<AnsiString> Questions; // asked with "Ja" and "Nein"
    bool AnswerYes = false;            // the answer the test gives
    std::unique_ptr<TMain_Form> Form;
};
