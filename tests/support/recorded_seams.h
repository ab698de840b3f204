#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "shell/seams.h"

namespace nixa::test {

struct Box {
    MessageIcon icon;
    QString caption;
    QString text;
    bool operator==(const Box&) const = default;
};

// File dialogs answered from lists, each cancelled once its list is used up:
// opens from `opens`, saves from `saves`. How often an open was asked, and the
// names each save offered, are kept; `onOpen` runs as an open is asked.
class AnsweredFiles : public FileDialogSeam {
public:
    std::deque<std::optional<QStringList>> opens;
    QStringList saves;
    QStringList suggested;
    std::function<void()> onOpen;
    int opened = 0;

    std::optional<QStringList> openFiles(QWidget*) override
    {
        ++opened;
        if (onOpen)
            onOpen();
        if (opens.empty())
            return std::nullopt;
        const QStringList* files = opens.front() ? &*opens.front() : nullptr;
        std::optional<QStringList> answer;
        if (files)
            answer = *files;
        opens.pop_front();
        return answer;
    }
    std::optional<QString> saveFile(QWidget*, const QString& offered, const QString&) override
    {
        suggested << offered;
        if (saves.isEmpty())
            return std::nullopt;
        return saves.takeFirst();
    }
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

// Process starts that start nothing and never end; the last one's arguments are kept.
class RecordedStarts : public ProcessSeam {
public:
    int started = 0;
    QStringList arguments;
    void start(const QString&, const QStringList& args, std::chrono::milliseconds, QObject*,
               std::function<void(const ProcessEnd&)>) override
    {
        ++started;
        arguments = args;
    }
};

// SOURCE dialogs answered from a list, then cancelled once it is used up; the
// presets they offered are kept.
class AnsweredSources : public SourceDialogSeam {
public:
    QStringList answers;
    QStringList presets;
    std::optional<QString> askSource(QWidget*, const QString& preset) override
    {
        presets << preset;
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
};

}  // namespace nixa::test
