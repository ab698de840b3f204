#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace nixa::bench {

// A receive-time frame before every tenth beacon; channel bytes vary, some need escaping.
inline std::int64_t MakeLog(const std::string& path, int beacons)
{
    std::string log;
    log.reserve(static_cast<std::size_t>(beacons) * 90);
    std::string frame(82, '\0');
    for (int i = 0; i < beacons; ++i) {
        if (i % 10 == 0) {
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "%c%c2017-05-28 %02d:%02d:%02d%c", 0xC0, 0x00, i / 3600 % 24, i / 60 % 60, i % 60, 0xC0);
            log.append(stamp, 22);
        }
        for (int p = 25; p < 36; ++p)
            frame[static_cast<std::size_t>(p)] = static_cast<char>((i * 7 + p) & 0xFF);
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
    }
    std::ofstream(path, std::ios::binary).write(log.data(), static_cast<std::streamsize>(log.size()));
    return static_cast<std::int64_t>(log.size());
}

}  // namespace nixa::bench
