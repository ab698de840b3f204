#include "export/export_files.h"

#include <algorithm>

#include "decoder/files.h"
#include "export/atomic_file.h"

namespace nixa {

namespace {

template <typename Content>
ExportOutcome WriteAtomically(const std::string& path, Content content)
{
    AtomicFile file(path);
    const ChunkSink sink = [&file](std::string_view bytes) { return file.write(bytes); };
    if (file.open() && content(sink) && file.commit())
        return {true, path + " has been written"};
    file.discard();
    const std::string reason = file.errorText().empty() ? std::string("unknown error") : file.errorText();
    return {false, path + " could not be written: " + reason};
}

}  // namespace

bool IsInputFile(const std::string& path, const std::vector<std::string>& inputs)
{
    return std::any_of(inputs.begin(), inputs.end(), [&path](const std::string& input) { return IsSameFile(path, input); });
}

ExportOutcome WriteCsvFile(const std::string& path, const BeaconStore& store, const ChannelTexts& captions, char decimalMark)
{
    return WriteAtomically(path, [&](const ChunkSink& sink) { return WriteCsv(store, captions, decimalMark, sink); });
}

ExportOutcome WriteTimedCsvFile(const std::string& path, const BeaconStore& store, char decimalMark,
                                const std::vector<std::size_t>* records)
{
    return WriteAtomically(path, [&](const ChunkSink& sink) { return WriteTimedCsv(store, decimalMark, sink, records); });
}

ExportOutcome WriteTlmFile(const std::string& path, const BeaconStore& store, const TlmTable& table)
{
    return WriteAtomically(path, [&](const ChunkSink& sink) { return WriteTlm(store, table, sink); });
}

}  // namespace nixa
