#pragma once

#include <QLocale>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "decoder/limits.h"
#include "decoder/result.h"
#include "export/export_files.h"

namespace nixa {

// What nixa-archive export makes of the archive's beacons: --list and --json
// lines as nixa-export prints them, a CSV (or the timed CSV) and a TLM report.
struct ArchiveExport {
    TimeRange range;
    std::optional<std::string> station;
    bool list = false;
    bool json = false;
    bool times = false;                   // the CSV in its timed form
    const LimitTable* limits = nullptr;   // --limits: the lines' fifteenth field
    std::optional<std::string> csv, tlm;  // files to write
};

// The lines go to `lines` piece by piece while the beacons are read; the
// files are written once all are read. A failure when the archive could not
// be read (then no file is written); otherwise each file's outcome.
Result<std::vector<ExportOutcome>> ExportArchived(Archive& archive, const ArchiveExport& request, const QLocale& locale,
                                                  const std::function<void(std::string_view)>& lines);

}  // namespace nixa
