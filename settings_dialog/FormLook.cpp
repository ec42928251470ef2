/*
 * Builds the forms' font and widens or heightens controls by their size hint, which depends on the
 * font, so the font has to be set first.
 */
#include "settings_dialog/FormLook.h"

#include <algorithm>

QFont FormFont(const QString& face) {
    QFont font(face);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void FitToCaption(QWidget& control, Qt::Orientations grow) {
    const QSize needed = control.sizeHint();
    // Width 80 with a hint of 95 becomes 95; with a hint of 60 it stays 80.
    const int width =
        grow.testFlag(Qt::Horizontal) ? std::max(control.width(), needed.width()) : control.width();
    const int height = grow.testFlag(Qt::Vertical) ? std::max(control.height(), needed.height())
                                                   : control.height();
    control.resize(width, height);
}
