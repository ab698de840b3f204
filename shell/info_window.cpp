#include "shell/info_window.h"

#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

#include "base/version.h"
#include "viewer/window_look.h"

namespace nixa {

namespace {

const QColor kWhite(255, 255, 255);

QPointer<InfoWindow> g_info;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QFont& font,
                  const QColor& colour, QRect twips)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PaintControl(label, kWhite, colour, font);
    label->setGeometry(TwipsToPixels(twips.x(), twips.y(), twips.width(), twips.height()));
    return label;
}

QFont Underlined(QFont font)
{
    font.setUnderline(true);
    return font;
}

// A one-unit cube satellite seen from above one corner: two sides of solar
// cells, a top plate with the antenna.
void DrawCubeSat(QPainter& p, QPointF centre, double size, bool detailed)
{
    const double s = size;
    const QPointF top(centre.x(), centre.y() - 0.55 * s);
    const QPointF left(centre.x() - 0.5 * s, centre.y() - 0.3 * s);
    const QPointF right(centre.x() + 0.5 * s, centre.y() - 0.3 * s);
    const QPointF middle(centre.x(), centre.y() - 0.05 * s);
    const QPointF down(0, 0.6 * s);

    const QPolygonF topFace({top, right, middle, left});
    const QPolygonF leftFace({left, middle, middle + down, left + down});
    const QPolygonF rightFace({middle, right, right + down, middle + down});

    p.setPen(QPen(QColor(40, 40, 40), std::max(1.0, s / 60)));
    p.setBrush(QColor(205, 205, 205));
    p.drawPolygon(topFace);
    p.setBrush(QColor(70, 70, 70));
    p.drawPolygon(leftFace);
    p.setBrush(QColor(105, 105, 105));
    p.drawPolygon(rightFace);

    if (detailed) {
        // Solar cells: a 2 x 3 grid on each side face.
        p.setPen(QPen(QColor(160, 160, 160), 1));
        for (const auto& [a, b] : {std::pair{left, middle}, std::pair{middle, right}}) {
            for (int i = 1; i < 2; ++i) {
                const double t = i / 2.0;
                const QPointF u = a + (b - a) * t;
                p.drawLine(u, u + down);
            }
            for (int j = 1; j < 3; ++j) {
                const QPointF v = down * (j / 3.0);
                p.drawLine(a + v, b + v);
            }
        }
        // Rails along the cube's edges.
        p.setPen(QPen(QColor(230, 230, 230), 2));
        p.drawLine(middle, middle + down);
        p.drawLine(left, left + down);
        p.drawLine(right, right + down);
    }

    // The tape-measure antenna leaving the top plate.
    p.setPen(QPen(QColor(detailed ? 20 : 30, detailed ? 20 : 30, detailed ? 20 : 30), std::max(1.0, s / 40)));
    const QPointF foot = (top + middle) / 2;
    p.drawLine(foot, foot + QPointF(0.75 * s, -0.45 * s));
}

}  // namespace

QString VersionLine()
{
    return QStringLiteral("Version ") + QLatin1String(kVersionNumber) + QStringLiteral("    (")
        + QLatin1String(kVersionDate) + u')';
}

QString DisclaimerText()
{
    return QStringLiteral(
        "THIS PROGRAM IS SUPPLIED \"AS IS\" AND ITS AUTHOR DISCLAIMS EVERY WARRANTY WITH REGARD TO THIS "
        "PROGRAM, INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. "
        "IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT OR CONSEQUENTIAL DAMAGES, OR "
        "FOR ANY DAMAGES AT ALL THAT FOLLOW FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, "
        "NEGLIGENCE OR OTHER WRONGFUL ACT, ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS "
        "PROGRAM.");
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        DrawCubeSat(p, QPointF(size * 0.42, size * 0.62), size * 0.78, size >= 32);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QImage SatellitePicture()
{
    QImage image(308, 220, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A bench under a lamp: dark at the top, lighter towards the front.
    QLinearGradient bench(0, 0, 0, 220);
    bench.setColorAt(0, QColor(60, 60, 60));
    bench.setColorAt(1, QColor(175, 175, 175));
    p.fillRect(image.rect(), bench);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QPointF(160, 188), 105, 18);

    DrawCubeSat(p, QPointF(150, 120), 150, true);

    // A ribbon cable leaving the frame to the test set-up.
    p.setPen(QPen(QColor(215, 215, 215), 4));
    p.setBrush(Qt::NoBrush);
    QPainterPath cable(QPointF(100, 170));
    cable.cubicTo(80, 200, 40, 190, 0, 205);
    p.drawPath(cable);
    p.end();
    return image.convertToFormat(QImage::Format_Grayscale8);
}

InfoWindow::InfoWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("Info");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Info");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    PaintControl(this, kWhite, QColor(Qt::black), DialogFont(8.25));
    setFixedSize(8865 / kTwipsPerPixel, 4680 / kTwipsPerPixel);

    const QColor text = palette().color(QPalette::WindowText);
    const QFont regular = DialogFont(8.25);

    Label1 = MakeLabel(this, "Label1", "NIXA Telemetry Decoder", DialogFont(13.5), text, {120, 120, 3495, 375});
    Label3 = MakeLabel(this, "Label3", "Written for the NIXA ground stations", regular, text, {120, 600, 3255, 255});
    Label8 = MakeLabel(this, "Label8", "QX0ZQ", DialogFont(8.25, true), QColor(0, 0, 0), {120, 1080, 735, 255});

    Frame1 = new QFrame(this);
    Frame1->setObjectName("Frame1");
    Frame1->setFrameShape(QFrame::Box);
    Frame1->setFrameShadow(QFrame::Sunken);
    PaintControl(Frame1, kWhite, text, regular);
    Frame1->setGeometry(TwipsToPixels(120, 1440, 3375, 615));
    Label2 = MakeLabel(Frame1, "Label2", QString(), regular, text, {120, 240, 3135, 255});
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    Label6 = MakeLabel(this, "Label6", "Homepage:", regular, text, {120, 2280, 855, 255});
    // They look like links and are meant to do nothing.
    Label4 = MakeLabel(this, "Label4", "www.example.org/nixa", Underlined(regular), QColor(0, 0, 255),
                       {1080, 2280, 1815, 255});
    Label7 = MakeLabel(this, "Label7", "e-mail:", regular, text, {120, 2520, 615, 255});
    Label5 = MakeLabel(this, "Label5", "nixa@example.org", Underlined(regular), QColor(0, 0, 255),
                       {1080, 2520, 1815, 255});

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(TwipsToPixels(4200, 0, 4620, 3300));
    Image1->setPixmap(QPixmap::fromImage(SatellitePicture()));

    Label11 = MakeLabel(this, "Label11", QString(), ArialFont(8.25), QColor(128, 128, 128), {120, 3360, 8535, 1215});
    Label11->setWordWrap(true);

    // Set as the window loads, and again whenever it is opened anew.
    Label2->setText(VersionLine());
    Label11->setText(DisclaimerText());
}

InfoWindow* ShowInfo()
{
    if (!g_info) {
        g_info = new InfoWindow;
        CentreOnScreen(g_info);
    }
    g_info->show();
    g_info->raise();
    g_info->activateWindow();
    return g_info;
}

InfoWindow* OpenInfo() { return g_info; }

}  // namespace nixa
