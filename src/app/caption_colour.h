#pragma once
// Captions laid out in a colour of their own (black, navy, green) keep it on a light window and
// give way to a readable one where the desktop's palette is dark.
#include <QColor>
#include <QWidget>

namespace tramsel::app {

// WCAG contrast ratio of two colours, from 1 (same luminance) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The colour in which text laid out in designed is drawn on background: designed itself where
// it reads (at least 4.5:1). Otherwise, on a light window, the nearest darker shade that reads;
// on a dark window, themeText for a grey such as black, else designed's hue lightened well
// past the minimum (7:1).
QColor ReadableColour(const QColor& designed, const QColor& background, const QColor& themeText);

// Gives widget's text the designed colour, readable on its background: window text on the
// window colour, and typed text on the base colour of an edit. Follows later palette changes.
void SetCaptionColour(QWidget* widget, const QColor& designed);

}  // namespace tramsel::app
