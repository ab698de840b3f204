#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "shell/seams.h"

namespace nixa::test {

struct Box {
    MessageIcon icon;
    QString caption;
    QString text;
    bool operator==(const Box&) const = default;
};

// Message boxes answered at once and kept for the test to read.
class RecordedBoxes : public MessageBoxSeam {
public:
    std::vector<Box> boxes;
    void show(QWidget*, MessageIcon icon, const QString& caption, const QString& text) override
    {
        boxes.push_back({icon, caption, text});
    }
};

// Process starts that always succeed and start nothing.
class RecordedStarts : public ProcessSeam {
public:
    int started = 0;
    bool startDetached(const QString&, const QStringList&) override
    {
        ++started;
        return true;
    }
};

}  // namespace nixa::test
