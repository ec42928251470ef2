#pragma once
// Places a window at the position its form gives it, or, where it would not be wholly on
// its screen there (a smaller screen, a larger scale), moved just far enough to be.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The position nearest to wanted at which a frame of the given size lies wholly inside
// available. A frame larger than available is put at available's top or left edge, so
// that its title bar and menu stay reachable.
QPoint PositionWhollyInside(const QRect& available, const QSize& frame, const QPoint& wanted);

// Moves the window's frame to wanted, or just far enough from it to lie wholly on the
// available geometry (without panels and docks) of the screen at wanted (of the window's
// own screen when no screen is there). A window not shown yet is checked once more when
// it is shown, with its frame known then.
void PlaceWhollyOnScreen(QWidget& window, const QPoint& wanted);
