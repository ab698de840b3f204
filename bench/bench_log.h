#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace nixa::bench {

// A receive-time frame before every tenth beacon; channel bytes vary, some need
// escaping; the on-board clock runs on by 10 s a beacon. Written in pieces, so
// that even ten million beacons take little memory here.
inline std::int64_t MakeLog(const std::string& path, int beacons)
{
    std::ofstream out(path, std::ios::binary);
    std::int64_t size = 0;
    std::string log;
    std::string frame(82, '\0');
    for (int i = 0; i < beacons; ++i) {
        if (i % 10 == 0) {
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "%c%c2017-05-28 %02d:%02d:%02d%c", 0xC0, 0x00, i / 3600 % 24, i / 60 % 60, i % 60, 0xC0);
            log.append(stamp, 22);
        }
        for (int p = 25; p < 36; ++p)
            frame[static_cast<std::size_t>(p)] = static_cast<char>((i * 7 + p) & 0xFF);
        const std::uint32_t obc = 600000000u + static_cast<std::uint32_t>(i) * 10u;
        for (int b = 0; b < 4; ++b)
            frame[static_cast<std::size_t>(21 + b)] = static_cast<char>(obc >> (8 * b) & 0xFF);
        log.push_back(static_cast<char>(0xC0));
        for (char c : frame) {
            const auto b = static_cast<unsigned char>(c);
            if (b == 0xC0 || b == 0xDB) {
                log.push_back(static_cast<char>(0xDB));
                log.push_back(static_cast<char>(b == 0xC0 ? 0xDC : 0xDD));
            } else {
                log.push_back(c);
            }
        }
        log.push_back(static_cast<char>(0xC0));
        if (log.size() >= (std::size_t{1} << 24) || i + 1 == beacons) {
            out.write(log.data(), static_cast<std::streamsize>(log.size()));
            size += static_cast<std::int64_t>(log.size());
            log.clear();
        }
    }
    return size;
}

// The program a benchmark times: the one built beside it, or the one an
// environment variable names (an older build, for the figures before a change).
inline const char* Program(const char* variable, const char* built)
{
    const char* other = std::getenv(variable);
    return other && *other ? other : built;
}

}  // namespace nixa::bench
