#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "decoder/frame_store.h"
#include "shell/seams.h"
#include "tests/support/recorded_seams.h"
#include "viewer/form1.h"

namespace nixa::test {

// A control of a window by its object name; the test fails when there is none.
template <class T = QWidget>
T* Control(const QObject& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name.toStdString();
    return control;
}

// The main window over its own store, a folder for files, and seams that
// record message boxes and process starts instead of showing or starting them.
class WindowTest : public ::testing::Test {
protected:
    template <class T = QWidget>
    T* control(const QString& name) const
    {
        return Control<T>(form, name);
    }
    // The whole message; the line itself may show it shortened.
    QString status() const { return form.statusText(); }
    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    BeaconStore store;
    Form1 form{store};
    std::shared_ptr<RecordedBoxes> boxes = std::make_shared<RecordedBoxes>();
    std::shared_ptr<RecordedStarts> starts = std::make_shared<RecordedStarts>();
    Seams seams{nullptr, boxes, starts};
};

}  // namespace nixa::test
