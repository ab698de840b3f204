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

#include <dirent.h>
#include <sys/stat.h>

#include "decoder/kiss_reader.h"
#include "export/batch.h"
#include "shell/background_read.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

// The dropped local files by their names' bytes: a URL keeps them
// percent-encoded, where its decoded text would not.
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> files;
    if (mime == nullptr || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        if (url.host().isEmpty())
            files.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
        else
            files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return files;
}

}  // namespace

std::string LocalFileBytes(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct stat info {};
    if (!path.contains(QChar::ReplacementCharacter) || ::lstat(bytes.constData(), &info) == 0)
        return bytes.toStdString();
    const QFileInfo file(path);
    const QString name = file.fileName();
    std::string folder = file.path() == path ? std::string() : LocalFileBytes(file.path());
    std::string found;
    if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
        int matches = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (QFile::decodeName(entry->d_name) == name && ++matches == 1)
                found = entry->d_name;
        }
        ::closedir(dir);
        if (matches != 1)
            found.clear();
    }
    if (found.empty())
        return bytes.toStdString();
    return folder.empty() || folder.back() == '/' ? folder + found : folder + '/' + found;
}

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
    if (!chosen || chosen->isEmpty() || takeDialogSelection(*chosen))
        decodeList3();
    else
        endBatch();
}

void OpenCommand::openFiles(const std::vector<std::string>& files)
{
    if (m_running || files.empty())
        return;
    m_running = true;
    reset();
    takeSelection(files);
    decodeList3();
}

void OpenCommand::openPaths(const QStringList& paths)
{
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(QFile::encodeName(path).toStdString());
    openFiles(files);
}

void OpenCommand::openFilesLater(const std::vector<std::string>& files)
{
    QMetaObject::invokeMethod(this, [this, files] { openFiles(files); }, Qt::QueuedConnection);
}

void OpenCommand::reset()
{
    emit resetting();
    StartBatch(m_store, m_form);
}

bool OpenCommand::takeDialogSelection(const QStringList& paths)
{
    // The dialog's name buffer holds so much; other ways of naming logs have no such buffer.
    if (SelectionNameTextLength(paths) > kNameTextLimit) {
        m_seams.messageBox->show(&m_form, MessageIcon::None, QString(), "Es wurden zu viele Dateien ausgewählt!");
        return false;
    }
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(LocalFileBytes(path));
    takeSelection(std::move(files));
    return true;
}

void OpenCommand::takeSelection(std::vector<std::string> files)
{
    std::stable_sort(files.begin(), files.end(), BatchOrderLess);
    m_files = std::move(files);
    m_list3.clear();
    for (const std::string& file : m_files)
        m_list3.append(QFile::decodeName(file.c_str()));
}

void OpenCommand::decodeList3()
{
    m_busy = std::make_unique<BusyPointer>();
    m_waiting.assign(m_files.rbegin(), m_files.rend());
    readNext();
}

void OpenCommand::readNext()
{
    if (m_waiting.empty() || m_exitRequested()) {
        endBatch();
        return;
    }
    const std::string file = std::move(m_waiting.back());
    m_waiting.pop_back();
    m_form.setStatus(QFile::decodeName(file.c_str()));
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
        if (!m_running && !LocalFiles(drag->mimeData()).empty()) {
            drag->acceptProposedAction();
            return true;
        }
        drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const std::vector<std::string> files = LocalFiles(drop->mimeData());
        if (m_running || files.empty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        openFilesLater(files);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

}  // namespace nixa
