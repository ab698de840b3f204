#include "shell/screenshot_command.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QImageWriter>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

#include "shell/bitmap_name.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

constexpr char kConverter[] = "nconvert";

// Hides a control for the picture and puts it back as it was, also when
// Command1 was hidden by the configuration.
class HiddenForPicture {
public:
    explicit HiddenForPicture(QWidget* widget) : m_widget(widget), m_wasHidden(widget == nullptr || widget->isHidden())
    {
        if (m_widget != nullptr)
            m_widget->hide();
    }
    ~HiddenForPicture()
    {
        if (m_widget != nullptr && !m_wasHidden)
            m_widget->show();
    }
    HiddenForPicture(const HiddenForPicture&) = delete;
    HiddenForPicture& operator=(const HiddenForPicture&) = delete;

private:
    QWidget* m_widget;
    bool m_wasHidden;
};

// Written beside and then renamed, so a failed write never leaves half a bitmap
// in place of an earlier one. Returns the reason of a failure, empty on success.
QString SaveBitmap(const QImage& image, const std::string& path)
{
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "bmp");
    if (!writer.write(image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

}  // namespace

ScreenshotCommand::ScreenshotCommand(Form1& form, Seams seams, std::function<std::string()> imagePath, QObject* parent)
    : QObject(parent), m_form(form), m_seams(std::move(seams)), m_imagePath(std::move(imagePath))
{
}

QStringList ScreenshotCommand::ConverterArguments(const QString& bitmapPath)
{
    return {"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D", bitmapPath};
}

QString ScreenshotCommand::FindConverter()
{
    const QString beside = QStandardPaths::findExecutable(kConverter, {QCoreApplication::applicationDirPath()});
    return beside.isEmpty() ? QStandardPaths::findExecutable(kConverter) : beside;
}

void ScreenshotCommand::setStatus(const QString& text)
{
    if (m_form.Text4 != nullptr)
        m_form.Text4->setText(text);
}

void ScreenshotCommand::run()
{
    const std::string& currentFile = m_form.store().CurrentFile;
    if (currentFile.empty()) {
        setStatus("no input file");
        return;
    }
    const std::string bitmapPath = BitmapPath(m_imagePath(), currentFile);
    const QString bitmap = QFile::decodeName(QByteArray::fromStdString(bitmapPath));

    // Hiding the focused button would pass the focus on to the status line,
    // which then shows its text selected in the picture.
    QPointer<QWidget> focused = QApplication::focusWidget();
    QWidget* clientArea = m_form.centralWidget() != nullptr ? m_form.centralWidget() : &m_form;
    clientArea->setFocus(Qt::OtherFocusReason);

    QString failure;
    {
        HiddenForPicture check(m_form.Check1);
        HiddenForPicture button(m_form.Command1);
        QCoreApplication::processEvents();
        // The central widget is the client area: no title bar, no menu bar.
        m_picture = clientArea->grab().toImage();
        failure = SaveBitmap(m_picture, bitmapPath);
        if (failure.isEmpty())
            setStatus(bitmap + " saved");
    }
    if (focused != nullptr && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    if (!failure.isEmpty()) {
        setStatus(bitmap + " could not be written: " + failure);
        return;
    }

    const QString converter = FindConverter();
    if (converter.isEmpty() || !m_seams.process->startDetached(converter, ConverterArguments(bitmap))) {
        m_seams.messageBox->show(&m_form, MessageIcon::Information, "Error", "nconvert.exe not found");
        return;
    }
    setStatus(QFile::decodeName(QByteArray::fromStdString(PngPath(QFile::encodeName(bitmap).toStdString()))) +
              " converted and saved");
}

}  // namespace nixa
