// tiravel_screenshots DIR: renders the main window, holding a decoded read-out of the
// device simulator's sample records, and the settings dialog to DIR/main_window.png and
// DIR/settings_dialog.png. Run it with a temporary XDG_CONFIG_HOME (scripts/screenshots
// does), so that no one's settings are read or written.
#include "app/Application.h"
#include "app/Main_Unit.h"
#include "platform/Params.h"
#include "settings_dialog/Unit1.h"
#include "tools/devsim/Device.h"

#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cstdio>

namespace {

bool Save(QWidget& widget, const QString& path) {
    const bool saved = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tiravel_screenshots DIR\n");
        return 2;
    }
    ChooseOffscreenPlatformWithoutDisplay();
    TApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    TMain_Form form;
    TReadoutSettings settings;
    settings.OutputFileName = "/home/anna/logger.txt";
    settings.ComPort = "/dev/ttyUSB0";
    settings.DataFormat = 1;
    settings.ShowDeviceNumber = true;
    settings.ShowCount = true;
    settings.ShowDate = true;
    form.SetReadoutSettings(settings);
    form.Thread().SetDeviceName(form.ReadoutSettings().ComPort);
    form.CommThreadReceive(devsim::BuildReadout("TIR00001", devsim::GenerateRecords(12)));
    form.show();
    // The memo shows the read-out once it has ended by the quiet line.
    while (form.ReadoutInProgress())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // From the top, so that the serial and count lines show.
    form.findChild<QPlainTextEdit*>("Receive_Memo")->verticalScrollBar()->setValue(0);
    QApplication::processEvents();

    TEinstellForm& dialog = *EinstellForm;
    dialog.SetReadoutSettings(form.ReadoutSettings());
    dialog.ShowPortSettings();
    dialog.show();
    QApplication::processEvents();

    const bool saved =
        Save(form, folder + "/main_window.png") && Save(dialog, folder + "/settings_dialog.png");
    dialog.hide();
    return saved ? 0 : 1;
}
