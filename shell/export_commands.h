#pragma once

#include <string>
#include <vector>

namespace nixa {

class Form1;
struct BeaconStore;

// The paths of the exports last written; they live as long as the window.
struct ExportFileNames {
    std::string CsvFileName;
    std::string TlmFileName;
};

// "Write CSV File": every record's values beside CurrentFile, the outcome on
// the status line. Like nixa-export it never writes over a log of the batch.
void WriteCSVFile(Form1& form, const BeaconStore& store, const std::vector<std::string>& batch, ExportFileNames& names);
// "Write TLM File": the receive times and the table of the frame on show, made
// as nixa-export makes it, so it holds the texts of the value boxes.
void WriteTLMFile(Form1& form, const BeaconStore& store, const std::vector<std::string>& batch, ExportFileNames& names);

}  // namespace nixa
