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
#include "tests/support/recorded_seams.h"
#include "viewer/form1.h"

namespace nixa {
namespace {

using test::RecordedBoxes;
using test::RecordedStarts;

// Sets the search path for one test.
class SearchPath {
public:
    explicit SearchPath(const QByteArray& path) : m_saved(qgetenv("PATH")) { qputenv("PATH", path); }
    ~SearchPath() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkpath("my shots"));
        ASSERT_TRUE(QDir(folder.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(folder.path()).mkpath("nothing"));
        seams.messageBox = boxes;
        seams.process = starts;
        store.CurrentFile = "/logs/pass 1.kss";
        ASSERT_NE(form.Text4, nullptr);
        QObject::connect(form.Text4, &QLineEdit::textChanged, [this](const QString& text) { statuses.append(text); });
        form.show();
        QApplication::processEvents();
    }

    ScreenshotCommand command(const QString& imagePath)
    {
        return ScreenshotCommand(form, seams, [path = QFile::encodeName(imagePath).toStdString()] { return path; });
    }

    QString shots() const { return folder.filePath("my shots") + '/'; }

    QTemporaryDir folder;
    BeaconStore store;
    Form1 form{store};
    std::shared_ptr<RecordedBoxes> boxes = std::make_shared<RecordedBoxes>();
    std::shared_ptr<RecordedStarts> starts = std::make_shared<RecordedStarts>();
    Seams seams;
    QStringList statuses;
};

// The client area with both controls hidden, as the picture must show it.
QImage ClientAreaWithout(Form1& form)
{
    form.Check1->hide();
    form.Command1->hide();
    const QImage image = form.centralWidget()->grab().toImage();
    form.Check1->show();
    form.Command1->show();
    return image;
}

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
    const QImage expected = ClientAreaWithout(form);
    const QImage withControls = form.centralWidget()->grab().toImage();

    command(shots()).run();

    const QString bitmap = shots() + "pass 1.bmp";
    EXPECT_EQ(statuses, (QStringList{bitmap + " saved", shots() + "pass 1.png converted and saved"}));
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_FALSE(form.Check1->isHidden());
    EXPECT_FALSE(form.Command1->isHidden());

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
    for (QWidget* control : {static_cast<QWidget*>(form.Check1), static_cast<QWidget*>(form.Command1)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QRect area = AreaOf(control, clientArea);
        ASSERT_TRUE(picture.rect().contains(area));
        EXPECT_FALSE(SamePixels(withControls, expected, area));  // the control does show when visible
        EXPECT_TRUE(SamePixels(picture.convertToFormat(expected.format()), expected, area));
    }
    // The button sits on the window's own back colour.
    const QPoint underButton = AreaOf(form.Command1, clientArea).center();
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
    form.Command1->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.Command1->hasFocus());

    command(shots()).run();

    EXPECT_FALSE(form.Text4->hasSelectedText());
    EXPECT_TRUE(form.Command1->hasFocus());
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
    EXPECT_FALSE(form.Check1->isHidden());
    EXPECT_FALSE(form.Command1->isHidden());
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
    form.Command1->hide();

    command(shots()).run();

    EXPECT_TRUE(form.Command1->isHidden());
    EXPECT_FALSE(form.Check1->isHidden());
}

}  // namespace
}  // namespace nixa
