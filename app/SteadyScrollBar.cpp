#include "app/SteadyScrollBar.h"

#include <QAbstractScrollArea>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

TSteadyScrollBar::TSteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

void TSteadyScrollBar::sliderChange(SliderChange change) {
    // A held mouse button (dragging, paging) repaints as a plain bar does.
    const bool byProgram = !isSliderDown() && repeatAction() == SliderNoAction;
    if (!FPainted || !byProgram || (change != SliderRangeChange && change != SliderValueChange)) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A memo sets the range first and the value after it: the look is judged once both
    // have settled, in the event loop's next round.
    if (FLookCheckQueued)
        return;
    FLookCheckQueued = true;
    QTimer::singleShot(0, this, &TSteadyScrollBar::RepaintIfLookChanged);
}

void TSteadyScrollBar::RepaintIfLookChanged() {
    FLookCheckQueued = false;
    if (CurrentLook() != FPaintedLook)
        update();
}

void TSteadyScrollBar::paintEvent(QPaintEvent* event) {
    FPaintedLook = CurrentLook();
    FPainted = true;
    QScrollBar::paintEvent(event);
}

TSteadyScrollBar::TLook TSteadyScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum()};
}

void KeepScrollBarsSteady(QAbstractScrollArea& area) {
    area.setVerticalScrollBar(new TSteadyScrollBar(Qt::Vertical, &area));
    area.setHorizontalScrollBar(new TSteadyScrollBar(Qt::Horizontal, &area));
    if (area.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        QObject::disconnect(area.verticalScrollBar(), &QScrollBar::rangeChanged, &area, nullptr);
    if (area.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        QObject::disconnect(area.horizontalScrollBar(), &QScrollBar::rangeChanged, &area, nullptr);
}
