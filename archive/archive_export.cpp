#include "archive/archive_export.h"

#include "decoder/beacon_decoder.h"
#include "decoder/locale_texts.h"
#include "export/export_files.h"
#include "export/list_line.h"
#include "export/report_writers.h"
#include "export/timed_lines.h"

namespace nixa {

namespace {

// One beacon decoded into a store, as the exports take it.
void DecodeInto(BeaconStore& store, const std::string& frame, const std::string& rxText)
{
    store.RxTimeText = rxText;
    DecodeBeacon(store, reinterpret_cast<const std::uint8_t*>(frame.data()));
}

}  // namespace

Result<std::vector<ExportOutcome>> ExportArchived(Archive& archive, const ArchiveExport& request, const QLocale& locale,
                                                  const std::function<void(std::string_view)>& lines)
{
    const char mark = DecimalMark(locale);
    BeaconStore all;  // for the CSV and the TLM report
    BeaconStore one;  // for a --list, --json or --times line
    std::string buffer;
    int number = 0;
    const bool files = (request.csv && !request.times) || request.tlm;
    // --json and --times give the instant the import stored, whatever zone the log's own text was in.
    std::optional<ExportStream> timedFile;
    std::optional<CsvWriter> timed;
    if (request.csv && request.times) {
        // The sky's columns where the archive has element sets; else the CSV is as it always was.
        const Result<std::vector<orbit::ElementSet>> sets = archive.elementSets();
        if (!sets)
            return sets.failure();
        timedFile.emplace(*request.csv);
        timed.emplace(CsvWriter::Timed{}, mark, [&timedFile](std::string_view bytes) { return timedFile->write(bytes); }, !sets->empty());
    }
    const Result<> read = archive.exportBeacons(request.range, request.station, [&](const ArchivedBeacon& beacon) {
        ++number;
        if (request.list || request.json || timed) {
            one.ResetChannels();
            DecodeInto(one, beacon.frame, beacon.rxText);
        }
        if (request.list)
            AppendListLine(buffer, number, one.Frame(1), locale, mark, request.limits);
        if (request.json)
            AppendJsonLine(buffer, number, one.Frame(1), beacon.rxMs, request.limits, beacon.sky ? &*beacon.sky : nullptr);
        if (buffer.size() >= (1 << 16)) {
            lines(buffer);
            buffer.clear();
        }
        if (files)
            DecodeInto(all, beacon.frame, beacon.rxText);
        if (timed)
            timed->add(one.Frame(1), beacon.rxMs, beacon.sky);
    });
    lines(buffer);
    if (!read) {
        if (timedFile)
            timedFile->finish(false);
        return read.failure();
    }
    std::vector<ExportOutcome> outcomes;
    if (request.csv)
        outcomes.push_back(timed ? timedFile->finish(timed->finish())
                                 : WriteCsvFile(*request.csv, all, ChannelCaptions(), mark));
    if (request.tlm)
        outcomes.push_back(WriteTlmFile(*request.tlm, all, TableOfFrame(all, 1, mark)));
    return outcomes;
}

}  // namespace nixa
