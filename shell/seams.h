#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QObject;
class QWidget;

namespace nixa {

// Modal dialogs and process starts sit behind these small interfaces, so that
// tests run the commands without a person and without outside programs. The
// command-line programs' alert commands have theirs in command_seam.h, without Qt.

class FileDialogSeam {
public:
    virtual ~FileDialogSeam() = default;
    // The chosen paths, or nothing when the user cancelled.
    virtual std::optional<QStringList> openFiles(QWidget* parent) = 0;
    // The path to save to, `suggested` offered first; nothing when the user
    // cancelled. A dialog that only opens logs never saves.
    virtual std::optional<QString> saveFile(QWidget* /*parent*/, const QString& /*suggested*/, const QString& /*filter*/)
    {
        return std::nullopt;
    }
};

enum class MessageIcon { None, Information, Critical };

class MessageBoxSeam {
public:
    virtual ~MessageBoxSeam() = default;
    // A modal box with an OK button only; an empty caption leaves the program's own.
    virtual void show(QWidget* parent, MessageIcon icon, const QString& caption, const QString& text) = 0;
};

// How a program that ProcessSeam started has ended.
struct ProcessEnd {
    enum class Kind { NotStarted, Exited, Crashed, TimedOut };
    Kind kind = Kind::Exited;
    int exitCode = 0;  // of Exited
};

class ProcessSeam {
public:
    virtual ~ProcessSeam() = default;
    // Starts the program without a shell and returns at once: nothing ever
    // waits for it. `ended` runs later in the thread of `context`, once the
    // program could not be started, has ended, or has been ended for running
    // longer than `limit`. Should `context` go first, `ended` never runs and
    // the program is left to finish on its own.
    virtual void start(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
                       QObject* context, std::function<void(const ProcessEnd&)> ended) = 0;
};

class SourceDialogSeam {
public:
    virtual ~SourceDialogSeam() = default;
    // The SOURCE of a live session, offered as preset; nothing when the user cancelled.
    virtual std::optional<QString> askSource(QWidget* parent, const QString& preset) = 0;
};

// What File > Open Archive... shows: a span of receive time and a station.
struct ArchiveChoice {
    enum class Span { LastPass, Last24Hours, Last7Days, Everything, FromTo };
    Span span = Span::LastPass;
    QDateTime from, to;  // UTC, for FromTo: from inclusive, to exclusive
    QString station;     // empty: every station
};

// A station the archive holds; the community network's are marked so.
struct ArchiveStation {
    QString name;
    bool network = false;
    bool operator==(const ArchiveStation&) const = default;
};

class ArchiveDialogSeam {
public:
    virtual ~ArchiveDialogSeam() = default;
    // The span and station chosen among the archive's stations (ours first,
    // then the network's); nothing when the user cancelled.
    virtual std::optional<ArchiveChoice> askArchive(QWidget* parent, const QList<ArchiveStation>& stations) = 0;
};

struct Seams {
    std::shared_ptr<FileDialogSeam> fileDialog;
    std::shared_ptr<MessageBoxSeam> messageBox;
    std::shared_ptr<ProcessSeam> process;
    std::shared_ptr<SourceDialogSeam> sourceDialog = nullptr;  // left out by commands that never ask
    std::shared_ptr<ArchiveDialogSeam> archiveDialog = nullptr;
};

// The Qt implementations, for the program.
Seams QtSeams();

// Qt's own (non-native) file dialog in several-files mode that, unlike plain
// ExistingFiles, also accepts typed names of files that do not exist.
class LogFileDialog : public QFileDialog {
    Q_OBJECT

public:
    explicit LogFileDialog(QWidget* parent = nullptr);

    void accept() override;
};

// One field, SOURCE, with the preset selected so that typing replaces it;
// Return connects, Escape cancels.
class SourceDialog : public QDialog {
    Q_OBJECT

public:
    SourceDialog(const QString& preset, QWidget* parent = nullptr);

    QString source() const;

private:
    QLineEdit* m_source = nullptr;
};

// The span presets (the last pass, the last 24 hours, the last 7 days,
// everything, or from/to in UTC) and the station, all by default; a station
// of the network is named with "(network)" after it.
class ArchiveDialog : public QDialog {
    Q_OBJECT

public:
    ArchiveDialog(const QList<ArchiveStation>& stations, QWidget* parent = nullptr);

    ArchiveChoice choice() const;

private:
    QComboBox* m_span = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QComboBox* m_station = nullptr;
};

}  // namespace nixa
