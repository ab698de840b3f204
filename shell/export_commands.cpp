#include "shell/export_commands.h"

#include <QFile>
#include <QLocale>

#include "decoder/locale_texts.h"
#include "export/batch.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

void SetStatus(Form1& form, const std::string& text)
{
    form.setStatus(QFile::decodeName(QByteArray::fromStdString(text)));
}

// Names the export after CurrentFile; false, with the reason on the status
// line, when there is nothing to name it after or the name is a log of the batch.
bool NameExport(Form1& form, const std::string& currentFile, const std::vector<std::string>& batch, std::string_view extension,
                std::string& name)
{
    if (currentFile.empty()) {
        SetStatus(form, "no input file");
        return false;
    }
    name = ExportFileName(currentFile, extension);
    if (IsInputFile(name, batch)) {
        SetStatus(form, InputFileRefusal(name));
        return false;
    }
    return true;
}

}  // namespace

void WriteCSVFile(Form1& form, const BeaconStore& store, const std::vector<std::string>& batch, ExportFileNames& names)
{
    if (NameExport(form, store.CurrentFile, batch, ".csv", names.CsvFileName))
        SetStatus(form, WriteCsvFile(names.CsvFileName, store, ChannelCaptions(), DecimalMark(QLocale())).status);
}

void WriteTLMFile(Form1& form, const BeaconStore& store, const std::vector<std::string>& batch, ExportFileNames& names)
{
    if (!NameExport(form, store.CurrentFile, batch, ".tlm", names.TlmFileName))
        return;
    const TlmTable table = TableOfFrame(store, form.shownFrame(), DecimalMark(QLocale()));
    SetStatus(form, WriteTlmFile(names.TlmFileName, store, table).status);
}

}  // namespace nixa
