#include "export/export_files.h"

#include <algorithm>

#include "decoder/files.h"

namespace nixa {

namespace {

template <typename Content>
ExportOutcome WriteAtomically(const std::string& path, Content content)
{
    ExportStream stream(path);
    return stream.finish(content([&stream](std::string_view bytes) { return stream.write(bytes); }));
}

}  // namespace

ExportStream::ExportStream(const std::string& path) : m_file(path) { m_ok = m_file.open(); }

bool ExportStream::write(std::string_view bytes)
{
    m_ok = m_ok && m_file.write(bytes);
    return m_ok;
}

ExportOutcome ExportStream::finish(bool complete)
{
    if (complete && m_ok && m_file.commit())
        return {true, m_file.path() + " has been written"};
    m_ok = false;
    m_file.discard();
    const std::string reason = m_file.errorText().empty() ? std::string("unknown error") : m_file.errorText();
    return {false, m_file.path() + " could not be written: " + reason};
}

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
