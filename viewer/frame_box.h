#pragma once

#include <QGroupBox>
#include <QProxyStyle>

namespace nixa {

// A frame whose etched border runs through the middle of its caption, so that
// controls placed 16 pixels down from its top stand clear inside the border.
class FrameBox : public QGroupBox {
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Narrow controls such as the "B" check box: the caption sits close to its box.
class TightLabelStyle : public QProxyStyle {
    Q_OBJECT

public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

}  // namespace nixa
