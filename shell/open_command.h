#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/seams.h"

namespace nixa {

class BackgroundRead;
class Form1;
struct BeaconStore;
struct LogRead;

// Open Kissfile: empties the store and the value boxes, lets the user choose
// logs, keeps them in the sorted `List3` and decodes them as one batch. Files
// dropped on the window run the same batch.
//
// The logs are read one after another in a thread of their own, the window
// refreshed after each; the window stays live meanwhile. A second Open or a
// drop while a batch runs does nothing; other commands see the records of the
// logs read so far, named after the last of them (`CurrentFile`).
class OpenCommand : public QObject {
    Q_OBJECT

public:
    // The longest name text the Open dialog's selection may make (see
    // SelectionNameTextLength); logs named on the command line or dropped have no limit.
    static constexpr qsizetype kNameTextLimit = 2048;

    OpenCommand(Form1& form, BeaconStore& store, Seams seams, QObject* parent = nullptr);
    ~OpenCommand() override;

    // The MenuFileOpen command. Returns once the batch has started.
    void run();
    // Dropped files or logs named at start: the same command with the files,
    // named by their bytes (any name, UTF-8 or not), as the selection.
    void openFiles(const std::vector<std::string>& files);
    void openPaths(const QStringList& paths);
    // openFiles once the event loop runs, as for a drop, which must not hold
    // up the program it came from.
    void openFilesLater(const std::vector<std::string>& files);
    // Lets the window take drops of local files; they run openPaths.
    void acceptDrops();

    // The last accepted selection, sorted by code point: as shown, and by the names' bytes.
    const QStringList& List3() const { return m_list3; }
    const std::vector<std::string>& files() const { return m_files; }
    // From the reset before the dialog to the end of the batch.
    bool batchRunning() const { return m_running; }
    // Asked around each file: true stops the batch because the program ends.
    // Never, unless the window's commands hand in theirs.
    void setExitCheck(std::function<bool()> exitRequested) { m_exitRequested = std::move(exitRequested); }
    // While it says true (a live session runs), the dialog comes before the
    // reset, and a cancel leaves everything as it was.
    void setAskFirst(std::function<bool()> askFirst) { m_askFirst = std::move(askFirst); }

signals:
    // A batch begins: the store is about to be emptied.
    void resetting();
    // The batch has been read to its end, or stopped.
    void batchEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reset();
    // False when the dialog's selection was refused for its size.
    bool takeDialogSelection(const QStringList& paths);
    void takeSelection(std::vector<std::string> files);
    void decodeList3();
    void readNext();
    void fileRead(const std::string& file, LogRead& read);
    void endBatch();

    struct BusyPointer;

    Form1& m_form;
    BeaconStore& m_store;
    Seams m_seams;
    QStringList m_list3;
    std::vector<std::string> m_files;
    bool m_running = false;
    std::function<bool()> m_exitRequested = [] { return false; };
    std::function<bool()> m_askFirst;
    std::vector<std::string> m_waiting;  // the batch's files not yet read, the next last
    std::unique_ptr<BackgroundRead> m_read;
    std::unique_ptr<BusyPointer> m_busy;
};

// A new batch or live session in the store and on the window: no records, no
// receive time in force, named after `currentFile` (empty until a log of the
// batch has been read), the grid's captions back and its values emptied.
void StartBatch(BeaconStore& store, Form1& form, std::string currentFile = {});

// Length of the name text a file dialog returns for the selection: one path
// alone, or the common folder followed by every name, each part followed by
// one NUL, with one more NUL at the end.
qsizetype SelectionNameTextLength(const QStringList& paths);

// The bytes of a local file's name that a Qt path stands for: a name that is
// not valid UTF-8 comes from Qt's file dialog with U+FFFD in place of its bad
// bytes, so the one entry of the folder that reads so is taken.
std::string LocalFileBytes(const QString& path);

// Ascending order of the whole text by Unicode code point.
bool CodePointLess(const QString& a, const QString& b);

}  // namespace nixa
