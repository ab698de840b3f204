#pragma once

#include <string>

namespace nixa {

class Form1;

// The paths of the exports last written; they live as long as the window.
struct ExportFileNames {
    std::string CsvFileName;
    std::string TlmFileName;
};

// "Write CSV File": every record's values beside CurrentFile, the outcome on
// the status line.
void WriteCSVFile(Form1& form, ExportFileNames& names);
// "Write TLM File": the receive times and the table of the frame on show, made
// as nixa-export makes it, so it holds the texts of the value boxes.
void WriteTLMFile(Form1& form, ExportFileNames& names);

// Runs the two commands from the window's menu.
void ConnectExportCommands(Form1& form);

}  // namespace nixa
