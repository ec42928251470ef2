#pragma once
// Controls placed at fixed positions on a form, kept at their distances to the form's
// edges when it is resized, as anchored controls are: a control anchored left and right
// grows with the form's width, one anchored right only keeps its distance to the right
// edge and its width, one anchored left only stays where it is (the same for top and
// bottom).

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

// Where a control of the given geometry goes in a container of the given size, kept at
// its distances to the anchored edges.
QRect AnchoredGeometry(const QRect& geometry, Qt::Edges anchors, const QMargins& distances,
                       const QSize& container);

class TFormAnchors : public QObject {
public:
    // container is the form's client area; designSize is its size in the form, the
    // size the controls' places were made for.
    TFormAnchors(QWidget& container, const QSize& designSize);

    // Records the control's distances to the container's edges at its place in the form.
    void Anchor(QWidget& control, Qt::Edges anchors);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TAnchoredControl {
        QPointer<QWidget> Control;
        Qt::Edges Anchors;
        QMargins Distances; // to the container's left, top, right and bottom edges
    };

    void Reposition(const QSize& container);

    QWidget& FContainer;
    QSize FDesignSize;
    std::vector<TAnchoredControl> FControls;
};
