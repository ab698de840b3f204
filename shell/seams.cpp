#include "shell/seams.h"

#include "base/command_seam.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

namespace nixa {

LogFileDialog::LogFileDialog(QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    // "*.*" alone would hide every name without a dot; "*" lists them too. The
    // box keeps showing the caption users know.
    setNameFilters({"Log Files (*.kss)", "Text Files (*.txt)", "All Files (*.* *)"});
    if (auto* types = findChild<QComboBox*>("fileTypeCombo"))
        types->setItemText(2, "All Files (*.*)");
    selectNameFilter("Log Files (*.kss)");
    selectFile(QString());
}

void LogFileDialog::accept()
{
    // QFileDialog refuses typed names that do not exist; here they pass, and
    // the log reader reports them. A typed folder still opens that folder.
    const QStringList files = selectedFiles();
    const bool anyFolder =
        std::any_of(files.begin(), files.end(), [](const QString& file) { return QFileInfo(file).isDir(); });
    const bool anyMissing =
        std::any_of(files.begin(), files.end(), [](const QString& file) { return !QFileInfo::exists(file); });
    if (!files.isEmpty() && !anyFolder && anyMissing) {
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

SourceDialog::SourceDialog(const QString& preset, QWidget* parent) : QDialog(parent)
{
    setObjectName("SourceDialog");
    setWindowTitle("Connect to KISS server");
    m_source = new QLineEdit(preset);
    m_source->setObjectName("Source");
    m_source->selectAll();
    auto* label = new QLabel("SOURCE");
    label->setBuddy(m_source);
    auto* hint = new QLabel("HOST:PORT of a KISS server, or a serial TNC as DEVICE or DEVICE@BAUD");
    hint->setEnabled(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("Connect");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    layout->addWidget(label, 0, 0);
    layout->addWidget(m_source, 0, 1);
    layout->addWidget(hint, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_source->setMinimumWidth(m_source->fontMetrics().averageCharWidth() * 40);
}

QString SourceDialog::source() const { return m_source->text(); }

ArchiveDialog::ArchiveDialog(const QList<ArchiveStation>& stations, QWidget* parent) : QDialog(parent)
{
    setObjectName("ArchiveDialog");
    setWindowTitle("Open Archive");
    m_span = new QComboBox;
    m_span->setObjectName("ArchiveSpan");
    // In the order of ArchiveChoice::Span.
    m_span->addItems({"the last pass", "the last 24 hours", "the last 7 days", "everything", "from ... to ..."});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto timeEdit = [](const char* name, const QDateTime& time) {
        auto* edit = new QDateTimeEdit(time);
        edit->setObjectName(name);
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss 'UTC'");
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance("2017-05-29 11:00:00 UTC") + 48);
        return edit;
    };
    m_from = timeEdit("ArchiveFrom", now.addDays(-1));
    m_to = timeEdit("ArchiveTo", now);
    connect(m_span, &QComboBox::currentIndexChanged, this, [this](int index) {
        const bool fromTo = index == static_cast<int>(ArchiveChoice::Span::FromTo);
        m_from->setEnabled(fromTo);
        m_to->setEnabled(fromTo);
    });
    m_station = new QComboBox;
    m_station->setObjectName("ArchiveStation");
    m_station->addItem("all stations");
    for (const ArchiveStation& station : stations)
        m_station->addItem(station.network ? station.name + " (network)" : station.name, station.name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("Open");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    const auto row = [layout](int r, const char* text, QWidget* field) {
        auto* label = new QLabel(text);
        label->setBuddy(field);
        layout->addWidget(label, r, 0);
        layout->addWidget(field, r, 1);
    };
    row(0, "&Beacons of", m_span);
    row(1, "&From", m_from);
    row(2, "&To", m_to);
    row(3, "&Station", m_station);
    layout->addWidget(buttons, 4, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

ArchiveChoice ArchiveDialog::choice() const
{
    ArchiveChoice choice;
    choice.span = static_cast<ArchiveChoice::Span>(m_span->currentIndex());
    choice.from = m_from->dateTime().toUTC();
    choice.to = m_to->dateTime().toUTC();
    if (m_station->currentIndex() > 0)
        choice.station = m_station->currentData().toString();
    return choice;
}

namespace {

class QtFileDialogSeam : public FileDialogSeam {
public:
    std::optional<QStringList> openFiles(QWidget* parent) override
    {
        LogFileDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.selectedFiles();
    }
    std::optional<QString> saveFile(QWidget* parent, const QString& suggested, const QString& filter) override
    {
        const QString path = QFileDialog::getSaveFileName(parent, QString(), suggested, filter);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }
};

class QtMessageBoxSeam : public MessageBoxSeam {
public:
    void show(QWidget* parent, MessageIcon icon, const QString& caption, const QString& text) override
    {
        const QMessageBox::Icon boxIcon = icon == MessageIcon::Critical      ? QMessageBox::Critical
                                          : icon == MessageIcon::Information ? QMessageBox::Information
                                                                             : QMessageBox::NoIcon;
        QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, parent);
        box.exec();
    }
};

class QtProcessSeam : public ProcessSeam {
public:
    void start(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit, QObject* context,
               std::function<void(const ProcessEnd&)> ended) override
    {
        CommandStart command;
        command.arguments.push_back(QFile::encodeName(program).toStdString());
        for (const QString& argument : arguments)
            command.arguments.push_back(QFile::encodeName(argument).toStdString());
        // Nothing to read from the terminal, and nothing to collect from it but its errors.
        const CommandSeam::Started started = StartCommand(command, CommandOutput::Discarded);
        const auto report = [context = QPointer<QObject>(context), ended](const ProcessEnd& end) {
            if (context)
                QMetaObject::invokeMethod(context, [ended, end] { ended(end); }, Qt::QueuedConnection);
        };
        if (started.handle <= 0) {
            report({ProcessEnd::Kind::NotStarted});
            return;
        }

        // Owned by the application rather than by `context`: every converter is
        // reaped, also one that outlives the command that started it.
        auto* poll = new QTimer(QCoreApplication::instance());
        const auto pid = static_cast<pid_t>(started.handle);
        const QDeadlineTimer deadline(limit);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, pid, deadline, report, killed = false]() mutable {
            int status = 0;
            const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
            if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
                // Straight to SIGKILL: a converter past its limit gets no say.
                if (!killed && deadline.hasExpired()) {
                    killed = true;
                    ::kill(pid, SIGKILL);
                }
                return;
            }
            poll->stop();
            poll->deleteLater();
            if (killed)
                report({ProcessEnd::Kind::TimedOut});
            else if (WIFSIGNALED(status))
                report({ProcessEnd::Kind::Crashed});
            else
                report({ProcessEnd::Kind::Exited, WEXITSTATUS(status)});
        });
        poll->start(kPollInterval);
    }

private:
    static constexpr std::chrono::milliseconds kPollInterval{20};
};

class QtSourceDialogSeam : public SourceDialogSeam {
public:
    std::optional<QString> askSource(QWidget* parent, const QString& preset) override
    {
        SourceDialog dialog(preset, parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.source();
    }
};

class QtArchiveDialogSeam : public ArchiveDialogSeam {
public:
    std::optional<ArchiveChoice> askArchive(QWidget* parent, const QList<ArchiveStation>& stations) override
    {
        ArchiveDialog dialog(stations, parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choice();
    }
};

}  // namespace

Seams QtSeams()
{
    return Seams{std::make_shared<QtFileDialogSeam>(), std::make_shared<QtMessageBoxSeam>(),
                 std::make_shared<QtProcessSeam>(), std::make_shared<QtSourceDialogSeam>(),
                 std::make_shared<QtArchiveDialogSeam>()};
}

}  // namespace nixa
