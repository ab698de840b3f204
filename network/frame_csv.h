#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/result.h"
#include "network/telemetry_frame.h"

namespace nixa {

// The database's CSV export of a satellite's frames, as it mails it: one frame
// a line, "timestamp|HEX", the timestamp "2017-04-01 04:17:58" in UTC (ISO
// 8601 with a "T" or a zone is taken too), lines ending in CR LF or LF. The
// file names no observer.
class FrameCsvReader {
public:
    // No line of the export comes near this; a longer one is dropped whole.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    // Frames are handed on in batches of this many (fewer at the end).
    using BatchHandler = std::function<Result<>(std::vector<TelemetryFrame>& frames)>;
    explicit FrameCsvReader(BatchHandler onBatch, std::size_t batchSize = 1000);

    // False once the handler failed: the rest is not read.
    bool feed(std::string_view bytes);
    Result<> finish();

    std::int64_t lines() const { return m_lines; }
    std::int64_t frames() const { return m_frames; }
    // Lines not taken, by reason, and the number of the first of each.
    struct Skip {
        int count = 0;
        std::int64_t firstLine = 0;
    };
    const std::map<QString, Skip>& skipped() const { return m_skipped; }

private:
    void takeLine(std::string_view line);
    void skip(const char* reason);
    bool flush();

    BatchHandler m_onBatch;
    std::size_t m_batchSize;
    std::vector<TelemetryFrame> m_batch;
    std::string m_line;
    bool m_tooLong = false;
    std::int64_t m_lines = 0;
    std::int64_t m_frames = 0;
    std::map<QString, Skip> m_skipped;
    Result<> m_failed;
};

// The file read through the reader; fails when it cannot be read or the handler failed.
Result<> ReadFrameCsv(const std::string& path, FrameCsvReader& reader);

// "3 lines without a \"|\" (first: line 7); 1 line too long (line 9)".
QString SkippedLines(const std::map<QString, FrameCsvReader::Skip>& skipped);

}  // namespace nixa
