#pragma once

#include <string>
#include <vector>

#include "export/report_writers.h"

namespace nixa {

struct ExportOutcome {
    bool written = false;
    // "<path> has been written", or "<path> could not be written: <the system's reason>".
    std::string status;
};

// Each replaces the file at path only once the new content is complete.
ExportOutcome WriteCsvFile(const std::string& path, const BeaconStore& store, const ChannelTexts& captions, char decimalMark);
ExportOutcome WriteTimedCsvFile(const std::string& path, const BeaconStore& store, char decimalMark,
                                const std::vector<std::size_t>* records = nullptr);
ExportOutcome WriteTlmFile(const std::string& path, const BeaconStore& store, const TlmTable& table);

// The rule of both the window and nixa-export: an export is never written over
// any log of the batch it is made from.
bool IsInputFile(const std::string& path, const std::vector<std::string>& inputs);

}  // namespace nixa
