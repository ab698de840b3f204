#include "viewer/frame_box.h"

#include <QPainter>

namespace nixa {

void FrameBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics metrics(font());
    const int lineY = metrics.height() / 2;
    const QRect border = rect().adjusted(0, lineY, -2, -2);

    // Etched: a dark line with a light one just below and right of it.
    p.setPen(QColor(160, 160, 160));
    p.drawRect(border);
    p.setPen(QColor(255, 255, 255));
    p.drawRect(border.translated(1, 1));

    if (title().isEmpty())
        return;
    const int textWidth = metrics.horizontalAdvance(title());
    const QRect textRect(8, 0, std::min(textWidth + 4, width() - 16), metrics.height());
    p.fillRect(textRect, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
}

int TightLabelStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing)
        return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

}  // namespace nixa
