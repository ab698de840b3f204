/*
 * Drives the Info window through ShowInfo, OpenInfo and the main window's menu actions, and checks
 * its layout, texts, colours, single-window behaviour, Escape handling and the program's desktop
 * identity. Most tests end with CloseInfo, so the next test's ShowInfo finds no window left over
 * and builds a fresh one. OpenInfoWindows counts visible InfoWindow top-levels on its own, apart
 * from OpenInfo, so the two can be checked against each other.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QAction>
#include <QTest>

#include "shell/info_window.h"
#include "shell/startup.h"
#include "shell/window_commands.h"
#include "tests/support/window_test.h"
#include "viewer/form1.h"
#include "viewer/window_look.h"

namespace nixa {
namespace {

// Counts visible top-level InfoWindow instances. The cast gives null for any other widget, and the
// bool sum adds 1 only when the cast succeeds and the widget is shown, so a hidden but undeleted
// window counts as 0.
int OpenInfoWindows()
{
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<const InfoWindow*>(widget) && widget->isVisible();
    return count;
}

// Closes the window if one is open, then delivers pending DeferredDelete events so that any
// deleteLater queued on closing runs now, before the next check of the top-level widgets.
void CloseInfo()
{
    if (OpenInfo())
        OpenInfo()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(InfoWindow, ControlsStandAtTheirPlacesWithTheirTexts)
{
    InfoWindow* info = ShowInfo();
    // Rectangles are in twips and go through TwipsToPixels, the same conversion the window's
    // expected pixel geometry is checked against.
    const struct {
        const char* name;
        QRect twips;
        const char* text;  // nullptr: ours to choose
    } rows[] = {
        {"Label1", {120, 120, 3495, 375}, "NIXA Telemetry Decoder"},
        {"Label3", {120, 600, 3255, 255}, nullptr},
        {"Label8", {120, 1080, 735, 255}, "QX0ZQ"},
        {"Frame1", {120, 1440, 3375, 615}, nullptr},
        {"Label2", {120, 240, 3135, 255}, "Version 0.1    (29 May 2017)"},
        {"Label6", {120, 2280, 855, 255}, "Homepage:"},
        {"Label4", {1080, 2280, 1815, 255}, nullptr},
        {"Label7", {120, 2520, 615, 255}, "e-mail:"},
        {"Label5", {1080, 2520, 1815, 255}, nullptr},
        {"Image1", {4200, 0, 4620, 3300}, nullptr},
        {"Label11", {120, 3360, 8535, 1215}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QWidget* control = info->findChild<QWidget*>(row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(),
                  TwipsToPixels(row.twips.x(), row.twips.y(), row.twips.width(), row.twips.height()));
        const auto* label = qobject_cast<const QLabel*>(control);
        if (label && row.text) {
            EXPECT_EQ(label->text(), row.text);
        }
        // Any single-line label with text must fit that text within its width in its own font, so
        // nothing is clipped; the one word-wrapped label, Label11, is measured further down.
        if (label && !label->text().isEmpty() && !label->wordWrap()) {
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
        }
    }
    // Label2 sits inside Frame1, so its twip rectangle is in the frame's coordinates: y 240 within
    // a frame at y 1440.
    EXPECT_EQ(info->Label2->parentWidget(), info->Frame1);
    EXPECT_TRUE(info->Label2->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(info->windowTitle(), "Info");
    EXPECT_EQ(info->size(), QSize(591, 312));
    // Minimum equal to maximum keeps the window at a fixed size that cannot be resized.
    EXPECT_EQ(info->minimumSize(), info->maximumSize());
    EXPECT_FALSE(info->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(info->palette().color(QPalette::Window), QColor(255, 255, 255));
    EXPECT_TRUE(info->Label4->font().underline());
    EXPECT_EQ(info->Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(info->Label11->palette().color(QPalette::WindowText), QColor(128, 128, 128));

    const QString disclaimer = info->Label11->text();
    EXPECT_EQ(disclaimer, disclaimer.toUpper());
    EXPECT_EQ(disclaimer.size(), 485);
    // The bounding rectangle is taken at the label's width with a height of 10000, so the query
    // itself never cuts the wrapped text short; the resulting height must then fit within the
    // label.
    const QRect wrapped = QFontMetrics(info->Label11->font())
                              .boundingRect(QRect(0, 0, info->Label11->width(), 10000), Qt::TextWordWrap, disclaimer);
    EXPECT_LE(wrapped.height(), info->Label11->height());

    const QImage picture = info->Image1->pixmap().toImage();
    EXPECT_EQ(picture.size(), QSize(308, 220));
    EXPECT_TRUE(picture.isGrayscale());
    CloseInfo();
}

TEST(InfoWindow, OneAtATimeAndLoadedAnewAfterClosing)
{
    InfoWindow* first = ShowInfo();
    EXPECT_TRUE(first->isVisible());
    // A second ShowInfo while the window is open returns the same object, not a new one.
    EXPECT_EQ(ShowInfo(), first);
    EXPECT_EQ(OpenInfoWindows(), 1);

    CloseInfo();
    EXPECT_EQ(OpenInfo(), nullptr);
    EXPECT_EQ(OpenInfoWindows(), 0);

    // After closing, a new window is loaded and shows its texts again.
    InfoWindow* second = ShowInfo();
    EXPECT_EQ(OpenInfoWindows(), 1);
    EXPECT_EQ(second->Label2->text(), "Version 0.1    (29 May 2017)");
    CloseInfo();
}

TEST(InfoWindow, EscapeClosesIt)
{
    InfoWindow* info = ShowInfo();
    // An ordinary key leaves the window open; only Escape closes it.
    QTest::keyClick(info, Qt::Key_A);
    EXPECT_EQ(OpenInfoWindows(), 1);
    QTest::keyClick(info, Qt::Key_Escape);
    EXPECT_EQ(OpenInfoWindows(), 0);
    CloseInfo();
}

TEST(SetDesktopIdentity, NamesTheWindowAfterItsLauncherWithTheInstalledIcon)
{
    SetDesktopIdentity();
    // The class of the window on X11, which the desktop entry's StartupWMClass names.
    EXPECT_EQ(QCoreApplication::applicationName(), "nixa-decoder");
    // The app id on Wayland.
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.example.NixaDecoder");
    // No icon theme here has it: the drawn icon stands in, at every size a desktop asks for.
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon offers the same sizes as ProgramIcon, and the Info window shares its cache key, so
    // it shows that same icon.
    EXPECT_EQ(icon.availableSizes(), ProgramIcon().availableSizes());
    InfoWindow* info = ShowInfo();
    EXPECT_EQ(info->windowIcon().cacheKey(), icon.cacheKey());
    CloseInfo();
}

TEST(InfoWindow, TheMenuShowsItAndLeavesTheMainWindowUsable)
{
    BeaconStore store;
    Form1 form(store);
    const WindowCommands commands(form, store, QtSeams(), StartupSettings{});
    form.show();
    // The first trigger opens the window; the main window is then made active so that the second
    // trigger has to bring the existing Info window forward.
    test::Control<QAction>(form, "MnuInfo")->trigger();
    form.activateWindow();
    QCoreApplication::processEvents();
    // Asserted first, so that the Info window becoming active afterwards can only come from the
    // second trigger.
    ASSERT_EQ(QApplication::activeWindow(), &form);
    test::Control<QAction>(form, "MnuInfo")->trigger();
    QCoreApplication::processEvents();
    // The second trigger shows the same window instead of a second one, makes it active, and
    // leaves it non-modal with the main window still enabled.
    EXPECT_EQ(OpenInfoWindows(), 1);
    EXPECT_EQ(QApplication::activeWindow(), OpenInfo());
    ASSERT_NE(OpenInfo(), nullptr);
    EXPECT_FALSE(OpenInfo()->isModal());
    EXPECT_TRUE(form.isEnabled());
    CloseInfo();
}

TEST(ExitProgram, ClosesEveryWindowAndStopsTheBatch)
{
    BeaconStore store;
    Form1 form(store);
    const WindowCommands commands(form, store, QtSeams(), StartupSettings{});
    form.show();
    test::Control<QAction>(form, "MnuInfo")->trigger();
    ASSERT_EQ(OpenInfoWindows(), 1);
    EXPECT_FALSE(commands.exiting());

    // Exit sets exiting(), hides the main window and closes and destroys the Info window, so this
    // test needs no CloseInfo.
    test::Control<QAction>(form, "MenuFileExit")->trigger();
    EXPECT_TRUE(commands.exiting());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(OpenInfo(), nullptr);
    EXPECT_EQ(OpenInfoWindows(), 0);
}

}  // namespace
}  // namespace nixa
