#include "shell/screenshot_command.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#include "export/atomic_file.h"
#include "shell/bitmap_name.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

constexpr char kConverter[] = "nconvert";

// Replaces an earlier bitmap only once the new one is complete. The path is in
// file-system bytes. Returns the reason of a failure, empty on success.
QString SaveBitmap(const QImage& image, const std::string& path)
{
    // The words the command has always used for a folder in the bitmap's place.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return QStringLiteral("Filename refers to a directory");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image))
        return writer.errorString();
    AtomicFile file(path);
    if (file.open() && file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) && file.commit())
        return QString();
    return QString::fromLocal8Bit(file.errorText());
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

void ScreenshotCommand::run()
{
    const std::string& currentFile = m_form.store().CurrentFile;
    if (currentFile.empty()) {
        m_form.setStatus("no input file");
        return;
    }
    const std::string bitmapPath = BitmapPath(m_imagePath(), currentFile);
    const QString bitmap = QFile::decodeName(QByteArray::fromStdString(bitmapPath));

    m_picture = m_form.clientAreaPicture();
    if (const QString failure = SaveBitmap(m_picture, bitmapPath); !failure.isEmpty()) {
        m_form.setStatus(bitmap + " could not be written: " + failure);
        return;
    }
    m_form.setStatus(bitmap + " saved");

    const QString converter = FindConverter();
    if (converter.isEmpty() || !m_seams.process->startDetached(converter, ConverterArguments(bitmap))) {
        m_seams.messageBox->show(&m_form, MessageIcon::Information, "Error", "nconvert.exe not found");
        return;
    }
    m_form.setStatus(QFile::decodeName(QByteArray::fromStdString(PngPath(bitmapPath))) + " converted and saved");
}

}  // namespace nixa
