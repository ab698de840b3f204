#include "viewer/window_look.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace nixa {

namespace {

bool HasLiberationSans()
{
    static const bool has = QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"));
    return has;
}

int PixelSize(double points, int narrowerBy)
{
    // 96 dots per inch, as the twips of the layout assume.
    return std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0)) - narrowerBy);
}

}  // namespace

QFont DialogFont(double points, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelSize(points, HasLiberationSans() ? 0 : 1));
    font.setBold(bold);
    return font;
}

QFont ArialFont(double points)
{
    return DialogFont(points);
}

QPalette LightPalette(const QColor& back)
{
    QPalette palette(back);
    // Left unset, these would come from a dark theme: white placeholder or link text on white.
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0, 0, 255));
    palette.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    return palette;
}

void PaintControl(QWidget* widget, const QColor& back, const QColor& text, const QFont& font)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, back);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->setFont(font);
}

void CentreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace nixa
