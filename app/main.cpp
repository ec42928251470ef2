// The process entry: --help and --version, or the application object, the main window
// and the event loop.
#include "app/Application.h"
#include "app/CommandLineInfo.h"
#include "app/Main_Unit.h"

int main(int argc, char** argv) {
    if (const std::optional<int> status = AnswerInfoRequest(argc, argv))
        return *status;
    return RunApplication(argc, argv, [] {
        auto form = std::make_unique<TMain_Form>();
        Main_Form = form.get();
        return std::unique_ptr<QWidget>(std::move(form));
    });
}
