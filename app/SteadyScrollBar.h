#pragma once
// Scroll bars that repaint only when what they show has changed. A memo that follows
// the end of a long read-out changes its bars' ranges and value at every refresh, but
// once the slider has shrunk to its least length and sits at the bottom, those changes
// move nothing on the screen; drawing the bars anyway (groove, slider and arrows through
// the style) cost more than drawing the new lines of text.

#include <QRect>
#include <QScrollBar>

class QAbstractScrollArea;

class TSteadyScrollBar : public QScrollBar {
public:
    explicit TSteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a paint of the bar depends on beyond its size, style and state, which
    // repaint it by other roads: where the slider is, and whether either end is reached
    // (a style may draw an arrow that leads nowhere as disabled).
    struct TLook {
        QRect Slider;
        bool AtMinimum = false;
        bool AtMaximum = false;
        bool operator==(const TLook&) const = default;
    };

    TLook CurrentLook() const;
    void RepaintIfLookChanged();

    TLook FPaintedLook;
    bool FPainted = false;
    bool FLookCheckQueued = false;
};

// Gives the area steady scroll bars. A bar the area always shows also stops the area
// laying out its children anew at every change of that bar's range: a range change
// never shows or hides such a bar, and that layout repainted the whole area each time.
void KeepScrollBarsSteady(QAbstractScrollArea& area);
