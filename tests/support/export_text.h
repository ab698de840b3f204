#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "export/report_writers.h"

namespace nixa::test {

// The CSV export of the store as one text.
inline std::string CsvText(const BeaconStore& store, char mark = '.', const ChannelTexts& captions = ChannelCaptions())
{
    std::string text;
    EXPECT_TRUE(WriteCsv(store, captions, mark, [&](std::string_view bytes) { return text += bytes, true; }));
    return text;
}

// The TLM report of the store with the table given as one text.
inline std::string TlmText(const BeaconStore& store, const TlmTable& table)
{
    std::string text;
    EXPECT_TRUE(WriteTlm(store, table, [&](std::string_view bytes) { return text += bytes, true; }));
    return text;
}

// The TLM report with the table of record n, as the exports make it.
inline std::string TlmText(const BeaconStore& store, int n = 1, char mark = '.')
{
    return TlmText(store, TableOfFrame(store, n, mark));
}

}  // namespace nixa::test
