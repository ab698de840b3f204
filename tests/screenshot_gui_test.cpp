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

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "shell/screenshot_command.h"
#include "shell/seams.h"
#include "tests/support/fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/window_test.h"

namespace nixa {
namespace {

// Sets the search path for one test.
class SearchPath : public test::ScopedEnv {
public:
    explicit SearchPath(const QByteArray& path) : ScopedEnv("PATH", path.toStdString()) {}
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
                         [this](const QString&) { statuses.append(form.statusText()); });
        form.show();
        QApplication::processEvents();
    }

    ScreenshotCommand command(const QString& imagePath)
    {
        return ScreenshotCommand(form, store, seams, [path = QFile::encodeName(imagePath).toStdString()] { return path; });
    }

    // A stand-in nconvert, found first on the search path and started for real.
    void converter(const QString& script)
    {
        const QString path = folder.filePath("bin/nconvert");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script.toLocal8Bit());
        file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        searchPath.emplace(folder.filePath("bin").toLocal8Bit() + ':' + qgetenv("PATH"));
        seams.process = QtSeams().process;
    }

    // Until the status line has told how the conversion ended; the process,
    // which deletes itself later, is gone too.
    bool conversionEnded()
    {
        const bool ended = test::SpinUntil([&] { return statuses.size() > 1 || !boxes->boxes.empty(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ended;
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
    std::optional<SearchPath> searchPath;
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
    // A stand-in converter that writes its arguments one a line, and the PNG.
    const QString record = folder.filePath("arguments.txt");
    converter("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nfor last; do :; done\ncp \"$last\" \"${last%.bmp}.png\"\n");
    const QImage expected = clientAreaWithout();
    const QImage withControls = form.centralWidget()->grab().toImage();

    ScreenshotCommand shot = command(shots());
    shot.run();
    ASSERT_TRUE(conversionEnded());

    const QString bitmap = shots() + "pass 1.bmp";
    EXPECT_EQ(statuses, (QStringList{bitmap + " saved", shots() + "pass 1.png converted and saved"}));
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_FALSE(check()->isHidden());
    EXPECT_FALSE(button()->isHidden());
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

// The status line tells how the converter ended, once it has; the command
// itself returns at once.
TEST_F(ScreenshotTest, TheStatusTellsHowTheConversionEnded)
{
    const QString bitmap = shots() + "pass 1.bmp";
    const QString png = shots() + "pass 1.png";
    const QString last = "for last; do :; done\n";
    const struct {
        const char* name;
        QString script;
        QString status;  // after "<png> ", or the box's text
        bool earlierPng = false;
        bool box = false;
    } rows[] = {
        {"writes the PNG", "#!/bin/sh\n" + last + "cp \"$last\" \"${last%.bmp}.png\" && rm \"$last\"\n", "converted and saved"},
        {"exits with 1", "#!/bin/sh\nexit 1\n", "could not be converted: exit status 1"},
        {"crashes", "#!/bin/sh\nkill -SEGV $$\n", "could not be converted: crashed"},
        {"does not end", "#!/bin/sh\nexec sleep 30\n", "could not be converted: did not finish within 0.3 s"},
        {"exits with 0 but writes nothing", "#!/bin/sh\nexit 0\n", "could not be converted: no PNG was written", true},
        {"cannot be started", "#!/nowhere/sh\n", "nconvert.exe not found", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        converter(row.script);
        statuses.clear();
        boxes->boxes.clear();
        QFile::remove(png);
        if (row.earlierPng) {
            test::WriteFile(png.toStdString(), std::string_view("an earlier picture"));
            QFile earlier(png);
            ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
            earlier.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
        }
        ScreenshotCommand shot = command(shots());
        shot.setConverterTimeLimit(std::chrono::milliseconds(300));

        shot.run();
        EXPECT_EQ(statuses, QStringList{bitmap + " saved"});  // nothing waited for the converter
        ASSERT_TRUE(conversionEnded());

        if (row.box) {
            ASSERT_EQ(boxes->boxes.size(), 1u);
            EXPECT_EQ(boxes->boxes[0].text, row.status);
            EXPECT_EQ(statuses, QStringList{bitmap + " saved"});
        } else {
            EXPECT_EQ(statuses, (QStringList{bitmap + " saved", png + " " + row.status}));
            EXPECT_TRUE(boxes->boxes.empty());
        }
    }
}

// A converter that outlives the command that started it is still collected,
// and nothing reports to the command that is gone.
TEST_F(ScreenshotTest, AConverterOutlivingItsCommandIsReaped)
{
    const QString pidFile = folder.filePath("converter.pid");
    converter("#!/bin/sh\necho $$ > '" + pidFile + "'\nsleep 0.2\n");
    {
        ScreenshotCommand shot = command(shots());
        shot.run();
    }
    pid_t pid = 0;
    ASSERT_TRUE(test::SpinUntil([&] {
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) && (pid = file.readAll().trimmed().toInt()) > 0;
    }));
    // A zombie still answers signal 0; a reaped child no longer does.
    EXPECT_TRUE(test::SpinUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(statuses, QStringList{shots() + "pass 1.bmp saved"});
    EXPECT_TRUE(boxes->boxes.empty());
}

// Whatever the names, the converter gets the bitmap's whole path, which no
// option can look like.
TEST_F(ScreenshotTest, TheConverterGetsTheAbsolutePathOfTheBitmap)
{
    converter("#!/bin/sh\n");
    seams.process = starts;
    store.CurrentFile = "/logs/-dash.kss";
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));

    command("").run();

    QDir::setCurrent(saved);
    ASSERT_EQ(starts->started, 1);
    EXPECT_EQ(starts->arguments.last(), folder.path() + "/-dash.bmp");
    EXPECT_TRUE(QFileInfo::exists(folder.path() + "/-dash.bmp"));
}

// The user's pictures folder, where screenshots go by default, is made when
// missing; a folder that conf.ini names is not.
TEST_F(ScreenshotTest, TheDefaultPicturesFolderIsMadeWhenMissing)
{
    converter("#!/bin/sh\n");
    seams.process = starts;
    const QString pictures = folder.filePath("home/Pictures") + '/';
    ScreenshotCommand shot = command(pictures);
    shot.setCreateImageFolder(true);

    shot.run();

    EXPECT_EQ(statuses, QStringList{pictures + "pass 1.bmp saved"});
    EXPECT_FALSE(QImage(pictures + "pass 1.bmp", "BMP").isNull());
    EXPECT_EQ(starts->started, 1);
}

// A folder whose name is not UTF-8 takes the bitmap, but no converter can be
// handed its path as text: none is started, and the status says why.
TEST_F(ScreenshotTest, ABitmapPathThatIsNotUtf8IsNotHandedToTheConverter)
{
    converter("#!/bin/sh\n");
    seams.process = starts;
    const std::string shotsBytes = QFile::encodeName(folder.path()).toStdString() + "/\xff\xfe shots/";
    ASSERT_EQ(::mkdir(shotsBytes.c_str(), 0700), 0);
    ScreenshotCommand shot(form, store, seams, [&] { return shotsBytes; });

    shot.run();

    const QString shown = QFile::decodeName(QByteArray::fromStdString(shotsBytes));
    EXPECT_EQ(statuses, (QStringList{shown + "pass 1.bmp saved",
                                     shown + "pass 1.png could not be converted: its path is not valid UTF-8"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(shotsBytes + "pass 1.bmp"));
    EXPECT_EQ(starts->started, 0);
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(ScreenshotTest, WithoutConverterQtWritesTheSamePng)
{
    SearchPath path(folder.filePath("nothing").toLocal8Bit());
    seams.process = QtSeams().process;

    // What the command captures: nothing in the window changes before it does.
    const QImage picture = clientAreaWithout().convertToFormat(QImage::Format_RGB32);
    command(shots()).run();

    const QString bitmap = shots() + "pass 1.bmp", png = shots() + "pass 1.png";
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_EQ(starts->started, 0);
    EXPECT_EQ(statuses, (QStringList{bitmap + " saved", png + " converted and saved"}));
    // The bitmap goes, as the converter's -D takes it away.
    EXPECT_FALSE(QFileInfo::exists(bitmap));
    const QImage written(png, "PNG");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.format(), QImage::Format_Indexed8);
    EXPECT_LE(written.colorCount(), 256);
    // Exactly the window's grey is transparent; every other pixel is opaque.
    ASSERT_EQ(written.size(), picture.size());
    int transparent = 0, wrong = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const bool back = picture.pixel(x, y) == QColor(240, 240, 240).rgb();
            const QRgb pixel = written.pixel(x, y);
            transparent += back;
            wrong += back ? pixel != qRgba(240, 240, 240, 0) : qAlpha(pixel) != 255;
        }
    }
    EXPECT_GT(transparent, picture.width() * picture.height() / 4);
    EXPECT_EQ(wrong, 0);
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
