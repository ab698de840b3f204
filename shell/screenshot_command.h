#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

#include "shell/seams.h"

namespace nixa {

class Form1;

// The "S" button: saves the window's client area, less the screenshot button
// and the chart-style box, as a bitmap named after the log, and hands it to
// nconvert for a PNG with the window's back colour transparent.
class ScreenshotCommand : public QObject {
    Q_OBJECT

public:
    // imagePath gives the prefix of the picture files, in file-system bytes, at the time of each click.
    ScreenshotCommand(Form1& form, Seams seams, std::function<std::string()> imagePath, QObject* parent = nullptr);

    // The Command1 command.
    void run();

    // The capture buffer: the last picture taken.
    const QImage& Picture2() const { return m_picture; }

    // nconvert's arguments, one list entry each, never through a shell.
    static QStringList ConverterArguments(const QString& bitmapPath);
    // nconvert beside the program or on the search path; empty when there is none.
    static QString FindConverter();

private:
    Form1& m_form;
    Seams m_seams;
    std::function<std::string()> m_imagePath;
    QImage m_picture;
};

}  // namespace nixa
