#include "shell/export_commands.h"

#include <QFile>
#include <QLocale>

#include "decoder/locale_texts.h"
#include "export/export_files.h"
#include "export/file_names.h"
#include "viewer/form1.h"

namespace nixa {

namespace {

void SetStatus(Form1& form, const std::string& text)
{
    form.setStatus(QFile::decodeName(QByteArray::fromStdString(text)));
}

bool RefuseInput(Form1& form, const std::string& path, const std::vector<std::string>& batch)
{
    if (!IsInputFile(path, batch))
        return false;
    SetStatus(form, path + " could not be written: it is the input file");
    return true;
}

}  // namespace

void WriteCSVFile(Form1& form, const std::vector<std::string>& batch, ExportFileNames& names)
{
    const BeaconStore& store = form.store();
    if (store.CurrentFile.empty()) {
        SetStatus(form, "no input file");
        return;
    }
    names.CsvFileName = ExportFileName(store.CurrentFile, ".csv");
    if (RefuseInput(form, names.CsvFileName, batch))
        return;
    SetStatus(form, WriteCsvFile(names.CsvFileName, store, ChannelCaptions(), DecimalMark(QLocale())).status);
}

void WriteTLMFile(Form1& form, const std::vector<std::string>& batch, ExportFileNames& names)
{
    const BeaconStore& store = form.store();
    if (store.CurrentFile.empty()) {
        SetStatus(form, "no input file");
        return;
    }
    names.TlmFileName = ExportFileName(store.CurrentFile, ".tlm");
    if (RefuseInput(form, names.TlmFileName, batch))
        return;
    const TlmTable table = TableOfFrame(store, form.shownFrame(), DecimalMark(QLocale()));
    SetStatus(form, WriteTlmFile(names.TlmFileName, store, table).status);
}

}  // namespace nixa
