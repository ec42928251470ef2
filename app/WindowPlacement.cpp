#include "app/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

int StartWhollyInside(int availableStart, int availableLength, int length, int wanted) {
    const int lastStart = availableStart + availableLength - length;
    // Too long to fit: the start edge wins over the end edge.
    return std::max(availableStart, std::min(wanted, lastStart));
}

void MoveWhollyOnScreen(QWidget& window, const QPoint& wanted) {
    QScreen* screen = QGuiApplication::screenAt(wanted);
    if (screen == nullptr)
        screen = window.screen();
    if (screen == nullptr) {
        window.move(wanted);
        return;
    }
    // Before the window is shown its frame is not known; its own size stands in then.
    const QSize frame = window.frameGeometry().size().expandedTo(window.size());
    window.move(PositionWhollyInside(screen->availableGeometry(), frame, wanted));
}

// Once the window is shown its frame is known: then it is placed once more, from the
// position it has, so that the frame too lies on the screen.
class TPlaceAgainWhenShown : public QObject {
public:
    explicit TPlaceAgainWhenShown(QWidget& window) : QObject(&window), FWindow(window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &FWindow && event->type() == QEvent::Show) {
            FWindow.removeEventFilter(this);
            MoveWhollyOnScreen(FWindow, FWindow.pos());
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& FWindow;
};

} // namespace

QPoint PositionWhollyInside(const QRect& available, const QSize& frame, const QPoint& wanted) {
    return QPoint(StartWhollyInside(available.x(), available.width(), frame.width(), wanted.x()),
                  StartWhollyInside(available.y(), available.height(), frame.height(), wanted.y()));
}

void PlaceWhollyOnScreen(QWidget& window, const QPoint& wanted) {
    MoveWhollyOnScreen(window, wanted);
    if (!window.isVisible())
        new TPlaceAgainWhenShown(window);
}
