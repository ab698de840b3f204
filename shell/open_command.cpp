#include "shell/open_command.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>

#include "decoder/kiss_reader.h"
#include "export/batch.h"
#include "shell/background_read.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

QStringList LocalFiles(const QMimeData* mime)
{
    QStringList files;
    if (mime == nullptr || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

}  // namespace

bool CodePointLess(const QString& a, const QString& b)
{
    // nixa-export's order too; QString's own operator< compares UTF-16 units,
    // which puts characters beyond U+FFFF before U+E000..U+FFFF.
    return BatchOrderLess(QFile::encodeName(a).toStdString(), QFile::encodeName(b).toStdString());
}

namespace {

// The folder that holds every path; a dialog gives one folder, a drop may not.
QString CommonFolder(const QStringList& paths)
{
    const auto holds = [](const QString& folder, const QString& path) {
        return path.startsWith(folder.endsWith('/') ? folder : folder + '/');
    };
    QString folder = QFileInfo(paths.front()).path();
    for (const QString& path : paths) {
        while (!holds(folder, path)) {
            const QString up = QFileInfo(folder).path();
            if (up == folder)
                return QString();
            folder = up;
        }
    }
    return folder;
}

}  // namespace

void StartBatch(BeaconStore& store, Form1& form, std::string currentFile)
{
    store.StartBatch(std::move(currentFile));
    form.ResetChannels();
    form.clearValues();
}

qsizetype SelectionNameTextLength(const QStringList& paths)
{
    if (paths.isEmpty())
        return 0;
    if (paths.size() == 1)
        return paths.front().size();

    const QString folder = CommonFolder(paths);
    const qsizetype prefix = folder.isEmpty() ? 0 : folder.endsWith('/') ? folder.size() : folder.size() + 1;
    qsizetype length = folder.size() + 1;
    for (const QString& path : paths)
        length += path.size() - prefix + 1;
    return length + 1;
}

OpenCommand::OpenCommand(Form1& form, BeaconStore& store, Seams seams, QObject* parent)
    : QObject(parent), m_form(form), m_store(store), m_seams(std::move(seams))
{
}

// The busy pointer with an arrow: the window stays usable while logs are read.
struct OpenCommand::BusyPointer {
    BusyPointer() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyPointer() { QApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

OpenCommand::~OpenCommand() = default;

void OpenCommand::run()
{
    // A second Open during a batch would pull the store from under it.
    if (m_running)
        return;
    m_running = true;
    QPointer<OpenCommand> self(this);
    const bool askFirst = m_askFirst && m_askFirst();
    if (!askFirst)
        reset();
    const std::optional<QStringList> chosen = m_seams.fileDialog->openFiles(&m_form);
    if (self.isNull())
        return;
    if (askFirst) {
        if (!chosen || chosen->isEmpty()) {
            m_running = false;
            return;
        }
        reset();
    }
    // A cancel decodes the last accepted selection again.
    if (!chosen || chosen->isEmpty() || takeSelection(*chosen))
        decodeList3();
    else
        endBatch();
}

void OpenCommand::openPaths(const QStringList& paths)
{
    if (m_running || paths.isEmpty())
        return;
    m_running = true;
    reset();
    if (takeSelection(paths))
        decodeList3();
    else
        endBatch();
}

void OpenCommand::openPathsLater(const QStringList& paths)
{
    QMetaObject::invokeMethod(this, [this, paths] { openPaths(paths); }, Qt::QueuedConnection);
}

void OpenCommand::reset()
{
    emit resetting();
    StartBatch(m_store, m_form);
}

bool OpenCommand::takeSelection(const QStringList& paths)
{
    if (SelectionNameTextLength(paths) > kNameTextLimit) {
        m_seams.messageBox->show(&m_form, MessageIcon::None, QString(), "Es wurden zu viele Dateien ausgewählt!");
        return false;
    }
    m_list3 = paths;
    std::stable_sort(m_list3.begin(), m_list3.end(), CodePointLess);
    return true;
}

void OpenCommand::decodeList3()
{
    m_busy = std::make_unique<BusyPointer>();
    m_waiting = m_list3;
    readNext();
}

void OpenCommand::readNext()
{
    if (m_waiting.isEmpty() || m_exitRequested()) {
        endBatch();
        return;
    }
    const QString path = m_waiting.takeFirst();
    m_form.setStatus(path);
    const std::string file = QFile::encodeName(path).toStdString();
    m_read = std::make_unique<BackgroundRead>(this, file, m_store.RxTimeText,
                                              [this, file](LogRead& read) { fileRead(file, read); });
}

void OpenCommand::fileRead(const std::string& file, LogRead& read)
{
    m_read.reset();
    if (m_exitRequested()) {
        endBatch();
        return;
    }
    m_store.Frames.appendAll(read.decoded.Frames);
    m_store.RxTimeText = read.decoded.RxTimeText;
    const KissReadResult& result = read.result;
    if (result.opened)
        m_store.CurrentFile = file;

    // The window, and this command with it, may go while the message box waits.
    QPointer<OpenCommand> self(this);
    // A read that fails part-way is reported too; what was decoded before it stays.
    if (result.error || !result.opened) {
        const FileError error = result.error.value_or(FileError{file, 0, {}});
        m_seams.messageBox->show(&m_form, MessageIcon::Critical, "Open Error", QString::fromLocal8Bit(OpenErrorText(error, "\r\n")));
        if (self.isNull())
            return;
    }
    if (result.opened)
        m_form.FileDone();
    readNext();
}

void OpenCommand::endBatch()
{
    // No log refreshed the view: what the earlier batch left on show must not pass for current.
    if (m_store.FrameCount() == 0)
        m_form.RecordsAppended();
    m_waiting.clear();
    m_busy.reset();
    m_running = false;
    emit batchEnded();
}

void OpenCommand::acceptDrops()
{
    m_form.setAcceptDrops(true);
    m_form.installEventFilter(this);
}

bool OpenCommand::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &m_form)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!m_running && !LocalFiles(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
        drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = LocalFiles(drop->mimeData());
        if (m_running || files.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        openPathsLater(files);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

}  // namespace nixa
