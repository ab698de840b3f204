#include "export/export_files.h"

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

ExportOutcome WriteCsvFile(const std::string& path, const BeaconStore& store, const ChannelTexts& captions, char decimalMark)
{
    return WriteAtomically(path, [&](const ChunkSink& sink) { return WriteCsv(store, captions, decimalMark, sink); });
}

ExportOutcome WriteTlmFile(const std::string& path, const BeaconStore& store, const TlmTable& table)
{
    return WriteAtomically(path, [&](const ChunkSink& sink) { return WriteTlm(store, table, sink); });
}

}  // namespace nixa
