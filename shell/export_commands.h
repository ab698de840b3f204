#pragma once

#include <string>

namespace nixa {

class Form1;

// The paths of the exports last written; they live as long as the window.
struct ExportFileNames {
    std::string CsvFileName;
    std::string TlmFileName;
};

// "Write CSV File": every record's values beside CurrentFile, status in Text4.
void WriteCSVFile(Form1& form, ExportFileNames& names);
// "Write TLM File": the receive times and the table of the frame on screen,
// taken from the window's captions, value boxes and unit labels.
void WriteTLMFile(Form1& form, ExportFileNames& names);

// Runs the two commands from the window's WriteCSVFile and WriteTLMFile actions.
void ConnectExportCommands(Form1& form);

}  // namespace nixa
