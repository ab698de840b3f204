#include "shell/seams.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <algorithm>

namespace nixa {

LogFileDialog::LogFileDialog(QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setNameFilters({"Log Files (*.kss)", "Text Files (*.txt)", "All Files (*.*)"});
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
    bool startDetached(const QString& program, const QStringList& arguments) override
    {
        return QProcess::startDetached(program, arguments);
    }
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

}  // namespace

Seams QtSeams()
{
    return Seams{std::make_shared<QtFileDialogSeam>(), std::make_shared<QtMessageBoxSeam>(),
                 std::make_shared<QtProcessSeam>(), std::make_shared<QtSourceDialogSeam>()};
}

}  // namespace nixa
