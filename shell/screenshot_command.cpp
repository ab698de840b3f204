#include "shell/screenshot_command.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#include "decoder/files.h"
#include "export/atomic_file.h"
#include "shell/bitmap_name.h"
#include "viewer/form1.h"
#include "viewer/window_look.h"

namespace nixa {

namespace {

constexpr char kConverter[] = "nconvert";

// Replaces an earlier picture only once the new one is complete. The path is in
// file-system bytes. Returns the reason of a failure, empty on success.
QString SaveImage(const QImage& image, const std::string& path, const char* format)
{
    // The words the command has always used for a folder in the bitmap's place.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return QStringLiteral("Filename refers to a directory");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return writer.errorString();
    AtomicFile file(path);
    if (file.open() && file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) && file.commit())
        return QString();
    return QString::fromLocal8Bit(file.errorText());
}

// What the converter makes of the picture: at most 256 colours, the window's
// grey transparent.
QImage ConvertedPicture(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const auto flags = Qt::ThresholdDither | Qt::AvoidDither;
    QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8, flags);
    QList<QRgb> table = indexed.colorTable();
    if (table.size() >= 256) {
        // One entry is kept free for the transparent grey.
        table.resize(255);
        indexed = rgb.convertToFormat(QImage::Format_Indexed8, table, flags);
        table = indexed.colorTable();
    }
    const int transparent = static_cast<int>(table.size());
    table.append(qRgba(kBackColour.red(), kBackColour.green(), kBackColour.blue(), 0));
    indexed.setColorTable(table);
    const QRgb back = kBackColour.rgb();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            if (line[x] == back)
                out[x] = static_cast<uchar>(transparent);
        }
    }
    return indexed;
}

}  // namespace

ScreenshotCommand::ScreenshotCommand(Form1& form, const BeaconStore& store, Seams seams, std::function<std::string()> imagePath,
                                     QObject* parent)
    : QObject(parent), m_form(form), m_store(store), m_seams(std::move(seams)), m_imagePath(std::move(imagePath))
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
    const std::string& currentFile = m_store.CurrentFile;
    if (currentFile.empty()) {
        m_form.setStatus("no input file");
        return;
    }
    const std::string imagePath = m_imagePath();
    // Absolute, so the converter never takes the name for an option nor looks
    // for it in some other current folder; start-up makes the prefix absolute already.
    const std::string bitmapPath = AbsolutePath(BitmapPath(imagePath, currentFile));
    const QString bitmap = QFile::decodeName(QByteArray::fromStdString(bitmapPath));

    const QImage picture = m_form.clientAreaPicture();
    if (m_createImageFolder)
        MakeFolderFor(bitmapPath);  // a failure shows in the save
    if (const QString failure = SaveImage(picture, bitmapPath, "bmp"); !failure.isEmpty()) {
        m_form.setStatus(bitmap + " could not be written: " + failure);
        return;
    }
    m_form.setStatus(bitmap + " saved");

    const QString png = QFile::decodeName(QByteArray::fromStdString(PngPath(bitmapPath)));
    const QString converter = FindConverter();
    if (converter.isEmpty()) {
        // Where the converter is not to be had (it is in no distribution), Qt
        // writes the same PNG, and the bitmap goes as the converter's -D removes it.
        const std::string pngPath = PngPath(bitmapPath);
        if (const QString failure = SaveImage(ConvertedPicture(picture), pngPath, "png"); !failure.isEmpty()) {
            m_form.setStatus(png + " could not be converted: " + failure);
            return;
        }
        std::error_code error;
        std::filesystem::remove(bitmapPath, error);
        m_form.setStatus(png + " converted and saved");
        return;
    }
    // A process takes its arguments as text: a path whose bytes are no valid
    // UTF-8 would reach the converter as some other name.
    if (QFile::encodeName(bitmap).toStdString() != bitmapPath) {
        m_form.setStatus(png + " could not be converted: its path is not valid UTF-8");
        return;
    }
    const QDateTime started = QDateTime::currentDateTimeUtc();
    m_seams.process->start(converter, ConverterArguments(bitmap), m_converterTimeLimit, this,
                           [this, png, started](const ProcessEnd& end) { converterEnded(png, started, end); });
}

void ScreenshotCommand::converterEnded(const QString& png, const QDateTime& started, const ProcessEnd& end)
{
    QString reason;
    switch (end.kind) {
    case ProcessEnd::Kind::NotStarted:
        m_seams.messageBox->show(&m_form, MessageIcon::Information, "Error", "nconvert.exe not found");
        return;
    case ProcessEnd::Kind::Crashed:
        reason = "crashed";
        break;
    case ProcessEnd::Kind::TimedOut:
        reason = "did not finish within " + QString::number(m_converterTimeLimit.count() / 1000.0) + " s";
        break;
    case ProcessEnd::Kind::Exited: {
        // An earlier screenshot's PNG is no proof of this one; two seconds for
        // file systems whose clocks are coarse.
        const QFileInfo written(png);
        if (end.exitCode != 0)
            reason = "exit status " + QString::number(end.exitCode);
        else if (!written.isFile() || written.lastModified() < started.addSecs(-2))
            reason = "no PNG was written";
        break;
    }
    }
    m_form.setStatus(reason.isEmpty() ? png + " converted and saved" : png + " could not be converted: " + reason);
}

}  // namespace nixa
