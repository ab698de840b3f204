#include "export/list_line.h"

#include <string_view>

#include "decoder/locale_texts.h"
#include "decoder/value_text.h"

namespace nixa {

void AppendListField(std::string& out, std::string_view field)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
}

void AppendListLine(std::string& out, int number, const BeaconFrame& frame, const QLocale& locale, char decimalMark,
                    const LimitTable* limits)
{
    out += std::to_string(number);
    out += '\t';
    AppendListField(out, frame.RxTime.view());  // the log's bytes, not re-encoded
    out += '\t';
    AppendListField(out, ObcTimeText(frame, locale).toLocal8Bit().toStdString());
    for (int i = 0; i < kChannelCount; ++i) {
        out += '\t';
        out += DisplayText(i, frame.Value[static_cast<std::size_t>(i)], decimalMark);
    }
    if (limits) {
        out += '\t';
        out += LimitsField(frame, *limits);
    }
    out += '\n';
}

}  // namespace nixa
