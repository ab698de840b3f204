#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

#include "shell/seams.h"

namespace nixa {

class Form1;
struct BeaconStore;

// The "S" button: saves the window's client area, less the screenshot button
// and the chart-style box, as a bitmap named after the log, and hands it to
// nconvert for a PNG with the window's back colour transparent. The status
// line tells how the conversion ended; nothing waits for it. Without nconvert,
// Qt's image writer makes the same PNG (256 colours at most, the back colour
// transparent) in its place.
class ScreenshotCommand : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConverterTimeLimit = std::chrono::seconds(60);

    // imagePath gives the prefix of the picture files, in file-system bytes, at the time of each click.
    ScreenshotCommand(Form1& form, const BeaconStore& store, Seams seams, std::function<std::string()> imagePath, QObject* parent = nullptr);

    // The Command1 command.
    void run();

    // The folder of the pictures is made when missing: for the user's pictures
    // folder, which the desktop may not have made yet.
    void setCreateImageFolder(bool create) { m_createImageFolder = create; }
    // How long the converter may run before it is ended.
    void setConverterTimeLimit(std::chrono::milliseconds limit) { m_converterTimeLimit = limit; }

    // nconvert's arguments, one list entry each, never through a shell.
    static QStringList ConverterArguments(const QString& bitmapPath);
    // nconvert beside the program or on the search path; empty when there is none.
    static QString FindConverter();

private:
    void converterEnded(const QString& png, const QDateTime& started, const ProcessEnd& end);

    Form1& m_form;
    const BeaconStore& m_store;
    Seams m_seams;
    std::function<std::string()> m_imagePath;
    bool m_createImageFolder = false;
    std::chrono::milliseconds m_converterTimeLimit = kConverterTimeLimit;
};

}  // namespace nixa
