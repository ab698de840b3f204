#include "shell/export_commands.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>

#include <memory>

#include "decoder/locale_texts.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

// Window texts back to the one-byte-per-character form the files are written in.
std::string Bytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

std::string Caption(const Form1& form, int channel)
{
    const QRadioButton* button = form.Option1[static_cast<std::size_t>(channel)];
    return button ? Bytes(button->text()) : std::string();
}

void SetStatus(Form1& form, const std::string& text)
{
    if (form.Text4)
        form.Text4->setText(QFile::decodeName(QByteArray::fromStdString(text)));
}

// Never overwrite the log the exports are named after.
bool RefuseInput(Form1& form, const std::string& path)
{
    if (!IsSameFile(path, form.store().CurrentFile))
        return false;
    SetStatus(form, path + " could not be written: it is the input file");
    return true;
}

}  // namespace

void WriteCSVFile(Form1& form, ExportFileNames& names)
{
    const BeaconStore& store = form.store();
    if (store.CurrentFile.empty()) {
        SetStatus(form, "no input file");
        return;
    }
    names.CsvFileName = ExportFileName(store.CurrentFile, ".csv");
    if (RefuseInput(form, names.CsvFileName))
        return;
    ChannelTexts captions;
    for (int i = 0; i < kChannelCount; ++i)
        captions[static_cast<std::size_t>(i)] = Caption(form, i);
    SetStatus(form, WriteCsvFile(names.CsvFileName, store, captions, DecimalMark(QLocale())).status);
}

void WriteTLMFile(Form1& form, ExportFileNames& names)
{
    const BeaconStore& store = form.store();
    if (store.CurrentFile.empty()) {
        SetStatus(form, "no input file");
        return;
    }
    names.TlmFileName = ExportFileName(store.CurrentFile, ".tlm");
    if (RefuseInput(form, names.TlmFileName))
        return;
    TlmTable table;
    for (int i = 0; i < kTableChannels; ++i) {
        const auto c = static_cast<std::size_t>(i);
        table.captions[c] = Caption(form, i);
        if (const QLineEdit* box = form.Text1[c])
            table.values[c] = Bytes(box->text());
        // Channels 8 and 9 have no unit label: their unit stays empty.
        if (const QLabel* label = form.Label2[c])
            table.units[c] = Bytes(label->text());
    }
    SetStatus(form, WriteTlmFile(names.TlmFileName, store, table).status);
}

void ConnectExportCommands(Form1& form)
{
    auto names = std::make_shared<ExportFileNames>();
    if (form.WriteCSVFile)
        QObject::connect(form.WriteCSVFile, &QAction::triggered, &form, [&form, names] { WriteCSVFile(form, *names); });
    if (form.WriteTLMFile)
        QObject::connect(form.WriteTLMFile, &QAction::triggered, &form, [&form, names] { WriteTLMFile(form, *names); });
}

}  // namespace nixa
