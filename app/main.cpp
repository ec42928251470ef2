// The process entry: the application object, the main window, the event loop; the exit
// status is 0 on every path.
#include "Application.h"
#include "Main_Unit.h"

int main(int argc, char** argv) {
    return RunApplication(argc, argv, [] {
        auto form = std::make_unique<TMain_Form>();
        Main_Form = form.get();
        return std::unique_ptr<QWidget>(std::move(form));
    });
}
