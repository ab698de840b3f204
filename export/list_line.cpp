#include "export/list_line.h"

#include <array>
#include <charconv>
#include <string_view>

#include "decoder/value_text.h"

namespace nixa {

void AppendListField(std::string& out, std::string_view field)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Runs of plain bytes go in whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto b = static_cast<unsigned char>(field[i]);
        if (b >= 0x20 && b != 0x7F && b != '\\')
            continue;
        out.append(field.substr(plain, i - plain));
        plain = i + 1;
        if (b == '\\') {
            out += "\\\\";
        } else {
            const char escaped[] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
            out.append(escaped, sizeof escaped);
        }
    }
    out.append(field.substr(plain));
}

namespace {

// The line of one beacon, its OBC time text and value fields (each after a tab) made by the caller.
template <typename AppendValues>
void AppendLine(std::string& out, int number, const BeaconFrame& frame, std::string_view obcTime, AppendValues appendValues,
                const LimitTable* limits)
{
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
    out += '\t';
    AppendListField(out, frame.RxTime.view());  // the log's bytes, not re-encoded
    out += '\t';
    AppendListField(out, obcTime);
    appendValues(out, frame.Value);
    if (limits) {
        out += '\t';
        out += LimitsField(frame, *limits);
    }
    out += '\n';
}

}  // namespace

void AppendListLine(std::string& out, int number, const BeaconFrame& frame, const QLocale& locale, char decimalMark,
                    const LimitTable* limits)
{
    const auto appendValues = [decimalMark](std::string& line, const std::array<double, kChannelCount>& values) {
        for (int i = 0; i < kChannelCount; ++i) {
            line += '\t';
            line += DisplayText(i, values[static_cast<std::size_t>(i)], decimalMark);
        }
    };
    AppendLine(out, number, frame, ObcTimeText(frame, locale).toLocal8Bit().toStdString(), appendValues, limits);
}

ListLines::ListLines(const QLocale& locale, char decimalMark)
    : m_times(locale), m_values(ValueTextCache::Style::Display, decimalMark)
{
}

void ListLines::append(std::string& out, int number, const BeaconFrame& frame, const LimitTable* limits)
{
    const auto appendValues = [this](std::string& line, const std::array<double, kChannelCount>& values) {
        m_values.appendAll(line, values, '\t', ValueTextCache::Separator::Before);
    };
    AppendLine(out, number, frame, m_times.text(frame), appendValues, limits);
}

}  // namespace nixa
