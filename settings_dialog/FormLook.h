#pragma once
// What both windows do to look as their forms were drawn: the form's font, and captions
// that are shown whole.

#include <QFont>
#include <QString>
#include <QWidget>

// The form's font of 8 points in the face the form names; where that face is missing,
// the font matcher falls back to a sans face of the same size.
QFont FormFont(const QString& face);

// The control grows (in the directions given, never shrinking) to show its whole
// caption: the forms' sizes were made for a narrower face than the sans faces that
// stand in for it.
void FitToCaption(QWidget& control, Qt::Orientations grow);
