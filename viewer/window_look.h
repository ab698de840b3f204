#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>

class QWidget;

namespace nixa {

// Window layouts are given in twips; 15 make one pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;

inline QRect TwipsToPixels(int left, int top, int width, int height)
{
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel};
}

// The window's grey; the screenshot converter makes exactly this colour transparent.
inline const QColor kBackColour(240, 240, 240);

// A value outside its red or yellow limits, in the value boxes and on the chart.
inline const QColor kLimitRed(200, 0, 0);
inline const QColor kLimitAmber(170, 110, 0);

// The sans-serif face that stands in for the 8-bit-era dialog font, at the
// given point size (8.25, 9.75, 13.5 ...). Metric-compatible Liberation Sans
// where installed, else the wider DejaVu Sans one pixel smaller so captions still fit.
QFont DialogFont(double points, bool bold = false);
// The stand-in for Arial.
QFont ArialFont(double points);

// The window's own light look, whatever the desktop's theme: every colour
// role derived from the window's grey, text black, boxes white. Set on each
// top-level window (and popup menu), which the children inherit from.
QPalette LightPalette(const QColor& back = kBackColour);

// Back colour, text colour and font set on the widget itself, so that nothing
// is inherited from a frame whose caption is bold or grey.
void PaintControl(QWidget* widget, const QColor& back, const QColor& text, const QFont& font);

// Moves a top-level window so that it stands centred on its screen.
void CentreOnScreen(QWidget* window);

}  // namespace nixa
