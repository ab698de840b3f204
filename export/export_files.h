#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/atomic_file.h"
#include "export/report_writers.h"

namespace nixa {

// Not a Result: either way it carries the line to show, and the window's
// status bar and the programs show that line as it is.
struct ExportOutcome {
    bool written = false;
    // "<path> has been written", or "<path> could not be written: <the system's reason>".
    std::string status;
};

// An export written piece by piece, for instance while its records are
// decoded: the file at path is replaced only by finish(true), once the new
// content is complete.
class ExportStream {
public:
    explicit ExportStream(const std::string& path);

    // False once anything failed; later writes are dropped.
    bool write(std::string_view bytes);
    // complete: the file takes its name; otherwise, or after a failure, the
    // new content is dropped and the earlier file stays as it was.
    ExportOutcome finish(bool complete);

private:
    AtomicFile m_file;
    bool m_ok;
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
