#include "archive/archive_export.h"

#include "archive/archive_time.h"
#include "decoder/beacon_decoder.h"
#include "decoder/locale_texts.h"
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

// The reception's instant as a UTC receive-time text, so --json and --times give
// the instant the import stored, whatever zone the log's own text was in.
std::string UtcReceiveText(const ArchivedBeacon& beacon)
{
    if (!beacon.rxMs)
        return {};
    std::string text = InstantText(*beacon.rxMs).substr(0, 19);  // "2017-05-29T11:00:00"
    text[10] = ' ';
    return text;
}

}  // namespace

Result<std::vector<ExportOutcome>> ExportArchived(Archive& archive, const ArchiveExport& request, const QLocale& locale,
                                                  const std::function<void(std::string_view)>& lines)
{
    const char mark = DecimalMark(locale);
    BeaconStore all;    // for the CSV and the TLM report
    BeaconStore timed;  // for the CSV of --times
    BeaconStore one;    // for a --list or --json line
    std::string buffer;
    int number = 0;
    const bool files = (request.csv && !request.times) || request.tlm;
    const Result<> read = archive.exportBeacons(request.range, request.station, [&](const ArchivedBeacon& beacon) {
        ++number;
        if (request.list) {
            one.ResetChannels();
            DecodeInto(one, beacon.frame, beacon.rxText);
            AppendListLine(buffer, number, one.Frame(1), locale, mark, request.limits);
        }
        if (request.json) {
            one.ResetChannels();
            DecodeInto(one, beacon.frame, UtcReceiveText(beacon));
            AppendJsonLine(buffer, number, one.Frame(1), request.limits);
        }
        if (buffer.size() >= (1 << 16)) {
            lines(buffer);
            buffer.clear();
        }
        if (files)
            DecodeInto(all, beacon.frame, beacon.rxText);
        if (request.times)
            DecodeInto(timed, beacon.frame, UtcReceiveText(beacon));
    });
    lines(buffer);
    if (!read)
        return read.failure();
    std::vector<ExportOutcome> outcomes;
    if (request.csv)
        outcomes.push_back(request.times ? WriteTimedCsvFile(*request.csv, timed, mark)
                                         : WriteCsvFile(*request.csv, all, ChannelCaptions(), mark));
    if (request.tlm)
        outcomes.push_back(WriteTlmFile(*request.tlm, all, TableOfFrame(all, 1, mark)));
    return outcomes;
}

}  // namespace nixa
