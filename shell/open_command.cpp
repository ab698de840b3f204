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
#include "shell/startup.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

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
    // QString's own operator< compares UTF-16 units, which puts characters
    // beyond U+FFFF before U+E000..U+FFFF.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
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

OpenCommand::OpenCommand(Form1& form, Seams seams, QObject* parent)
    : QObject(parent), m_form(form), m_seams(std::move(seams)), m_exitRequested(ExitRequested)
{
}

void OpenCommand::run()
{
    // A second Open while a batch yields between two files would pull the
    // store from under the running batch.
    if (m_running)
        return;
    m_running = true;
    QPointer<OpenCommand> self(this);
    reset();
    const std::optional<QStringList> chosen = m_seams.fileDialog->openFiles(&m_form);
    // A cancel decodes the last accepted selection again.
    if (!chosen || chosen->isEmpty() || takeSelection(*chosen))
        decodeList3();
    if (!self.isNull())
        m_running = false;
}

void OpenCommand::openPaths(const QStringList& paths)
{
    if (m_running || paths.isEmpty())
        return;
    m_running = true;
    QPointer<OpenCommand> self(this);
    reset();
    if (takeSelection(paths))
        decodeList3();
    if (!self.isNull())
        m_running = false;
}

void OpenCommand::reset()
{
    emit resetting();
    m_form.ResetChannels();
    m_form.clearValues();
    BeaconStore& store = m_form.store();
    // Every Open starts without a receive time, so decoding the same files
    // twice gives the same records.
    store.RxTimeText.clear();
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
    // The window, and this command with it, may go away while pending events
    // run between two files.
    QPointer<Form1> form(&m_form);
    QPointer<OpenCommand> self(this);
    const QStringList batch = m_list3;
    for (const QString& path : batch) {
        if (m_exitRequested())
            return;
        const std::string file = QFile::encodeName(path).toStdString();
        form->store().CurrentFile = file;
        form->setStatus(path);
        QCoreApplication::processEvents();
        if (self.isNull() || form.isNull() || m_exitRequested())
            return;

        KissReadResult result;
        {
            BusyCursor busy;
            result = ReadKissFile(form->store(), file);
        }
        // A read that fails part-way is reported too; what was decoded before it stays.
        if (result.error || !result.opened) {
            const FileError error = result.error.value_or(FileError{file, 0, {}});
            m_seams.messageBox->show(form, MessageIcon::Critical, "Open Error",
                                     QString::fromLocal8Bit(OpenErrorText(error)));
        }
        if (result.opened)
            form->FileDone();
    }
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
        // Decoded after the drop has finished, so the dragging program is not held up.
        QMetaObject::invokeMethod(this, [this, files] { openPaths(files); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

}  // namespace nixa
