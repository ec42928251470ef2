#include "app/FormAnchors.h"

#include <QEvent>
#include <QWidget>

namespace {

struct TSpan {
    int Start;
    int Length;
};

// One axis: anchored at both ends the control stretches; at the far end only it keeps
// its distance to that end; otherwise it keeps its start.
TSpan AnchoredSpan(TSpan span, bool nearEnd, bool farEnd, int nearDistance, int farDistance,
                   int containerLength) {
    if (nearEnd && farEnd)
        return {nearDistance, containerLength - nearDistance - farDistance};
    if (farEnd)
        return {containerLength - farDistance - span.Length, span.Length};
    return span;
}

} // namespace

QRect AnchoredGeometry(const QRect& geometry, Qt::Edges anchors, const QMargins& distances,
                       const QSize& container) {
    const TSpan x = AnchoredSpan({geometry.x(), geometry.width()}, anchors & Qt::LeftEdge,
                                 anchors & Qt::RightEdge, distances.left(), distances.right(),
                                 container.width());
    const TSpan y = AnchoredSpan({geometry.y(), geometry.height()}, anchors & Qt::TopEdge,
                                 anchors & Qt::BottomEdge, distances.top(), distances.bottom(),
                                 container.height());
    return QRect(x.Start, y.Start, x.Length, y.Length);
}

TFormAnchors::TFormAnchors(QWidget& container, const QSize& designSize)
    : QObject(&container), FContainer(container), FDesignSize(designSize) {
    container.installEventFilter(this);
}

void TFormAnchors::Anchor(QWidget& control, Qt::Edges anchors) {
    const QRect place = control.geometry();
    const QMargins distances(place.left(), place.top(),
                             FDesignSize.width() - place.left() - place.width(),
                             FDesignSize.height() - place.top() - place.height());
    FControls.push_back({&control, anchors, distances});
    // The container may already have its size.
    Reposition(FContainer.size());
}

bool TFormAnchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &FContainer && event->type() == QEvent::Resize)
        Reposition(FContainer.size());
    return QObject::eventFilter(watched, event);
}

void TFormAnchors::Reposition(const QSize& container) {
    // Smaller than the form (before its first layout a container is), the controls keep
    // their places in the form.
    const QSize size = container.expandedTo(FDesignSize);
    for (const TAnchoredControl& anchored : FControls)
        if (anchored.Control)
            anchored.Control->setGeometry(AnchoredGeometry(
                anchored.Control->geometry(), anchored.Anchors, anchored.Distances, size));
}
