#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

#include "shell/screenshot_command.h"
#include "shell/seams.h"
#include "tests/support/window_test.h"

namespace nixa {
namespace {

// Sets the search path for one test.
class SearchPath {
public:
    explicit SearchPath(const QByteArray& path) : m_saved(qgetenv("PATH")) { qputenv("PATH", path); }
    ~SearchPath() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

class ScreenshotTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkpath("my shots"));
        ASSERT_TRUE(QDir(folder.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(folder.path()).mkpath("nothing"));
        store.CurrentFile = "/logs/pass 1.kss";
        QObject::connect(control<QLineEdit>("Text4"), &QLineEdit::textChanged,
                         [this](const QString& text) { statuses.append(text); });
        form.show();
        QApplication::processEvents();
    }

    ScreenshotCommand command(const QString& imagePath)
    {
        return ScreenshotCommand(form, seams, [path = QFile::encodeName(imagePath).toStdString()] { return path; });
    }

    QString shots() const { return folder.filePath("my shots") + '/'; }
    QCheckBox* check() const { return control<QCheckBox>("Check1"); }
    QPushButton* button() const { return control<QPushButton>("Command1"); }

    // The client area with both controls hidden, as the picture must show it.
    QImage clientAreaWithout()
    {
        check()->hide();
        button()->hide();
        const QImage image = form.centralWidget()->grab().toImage();
        check()->show();
        button()->show();
        return image;
    }

    QStringList statuses;
};

QRect AreaOf(QWidget* control, QWidget* clientArea)
{
    return QRect(control->mapTo(clientArea, QPoint(0, 0)), control->size());
}

bool SamePixels(const QImage& a, const QImage& b, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
        }
    }
    return true;
}

TEST_F(ScreenshotTest, SavesTheClientAreaAndStartsTheConverterWithItsArguments)
{
    // A stand-in converter that writes its arguments one a line.
    const QString record = folder.filePath("arguments.txt");
    const QString script = folder.filePath("bin/nconvert");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".part'\nmv '" + record + ".part' '" + record +
                    "'\n")
                       .toLocal8Bit());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SearchPath path(folder.filePath("bin").toLocal8Bit() + ':' + qgetenv("PATH"));
    seams.process = QtSeams().process;
    const QImage expected = clientAreaWithout();
    const QImage withControls = form.centralWidget()->grab().toImage();

    command(shots()).run();

    const QString bitmap = shots() + "pass 1.bmp";
    EXPECT_EQ(statuses, (QStringList{bitmap + " saved", shots() + "pass 1.png converted and saved"}));
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_FALSE(check()->isHidden());
    EXPECT_FALSE(button()->isHidden());

    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(record) && !deadline.hasExpired())
        QThread::msleep(10);
    QFile arguments(record);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(arguments.readAll()),
              "-out\npng\n-transpcolor\n240\n240\n240\n-colors\n256\n-quiet\n-D\n" + bitmap + "\n");

    const QImage picture(bitmap, "BMP");
    ASSERT_FALSE(picture.isNull());
    QWidget* clientArea = form.centralWidget();
    EXPECT_EQ(picture.size(), clientArea->size());
    for (QWidget* shown : {static_cast<QWidget*>(check()), static_cast<QWidget*>(button())}) {
        SCOPED_TRACE(shown->objectName().toStdString());
        const QRect area = AreaOf(shown, clientArea);
        ASSERT_TRUE(picture.rect().contains(area));
        EXPECT_FALSE(SamePixels(withControls, expected, area));  // the control does show when visible
        EXPECT_TRUE(SamePixels(picture.convertToFormat(expected.format()), expected, area));
    }
    // The button sits on the window's own back colour.
    const QPoint underButton = AreaOf(button(), clientArea).center();
    EXPECT_EQ(QColor(picture.pixel(underButton)), QColor(240, 240, 240));
}

TEST_F(ScreenshotTest, WithoutConverterKeepsTheBitmapAndSaysSo)
{
    SearchPath path(folder.filePath("nothing").toLocal8Bit());
    seams.process = QtSeams().process;

    command(shots()).run();

    const QString bitmap = shots() + "pass 1.bmp";
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes->boxes[0].caption, QString("Error"));
    EXPECT_EQ(boxes->boxes[0].text, QString("nconvert.exe not found"));
    EXPECT_EQ(statuses, QStringList{bitmap + " saved"});
    EXPECT_FALSE(QImage(bitmap, "BMP").isNull());
}

TEST_F(ScreenshotTest, AFocusedButtonDoesNotLeaveTheStatusSelectedInThePicture)
{
    SearchPath path(folder.filePath("nothing").toLocal8Bit());
    seams.process = QtSeams().process;
    form.activateWindow();
    button()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(button()->hasFocus());

    command(shots()).run();

    EXPECT_FALSE(control<QLineEdit>("Text4")->hasSelectedText());
    EXPECT_TRUE(button()->hasFocus());
}

TEST_F(ScreenshotTest, UnwritableBitmapIsReportedAndNothingStarts)
{
    const QString missing = folder.filePath("missing") + '/';

    command(missing).run();

    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses[0].startsWith(missing + "pass 1.bmp could not be written: ")) << statuses[0].toStdString();
    EXPECT_GT(statuses[0].size(), (missing + "pass 1.bmp could not be written: ").size());
    EXPECT_EQ(starts->started, 0);
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_FALSE(check()->isHidden());
    EXPECT_FALSE(button()->isHidden());
}

TEST_F(ScreenshotTest, NothingDecodedWritesNothing)
{
    store.CurrentFile.clear();

    command(shots()).run();

    EXPECT_EQ(statuses, QStringList{"no input file"});
    EXPECT_TRUE(QDir(shots()).isEmpty());
    EXPECT_EQ(starts->started, 0);
}

TEST_F(ScreenshotTest, ButtonHiddenByConfigurationStaysHidden)
{
    button()->hide();

    command(shots()).run();

    EXPECT_TRUE(button()->isHidden());
    EXPECT_FALSE(check()->isHidden());
}

}  // namespace
}  // namespace nixa
