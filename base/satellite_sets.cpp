#include "base/satellite_sets.h"

#include <QByteArray>

#include <algorithm>
#include <set>

#include "orbit/omm.h"

namespace nixa {

Result<SatelliteSets> ReadSatelliteSets(const std::string& path, const std::optional<std::string>& noradId)
{
    Result<orbit::ElementFile> file = orbit::ReadElementFile(path);
    if (!file)
        return file.failure();
    std::optional<long long> satellite;
    if (noradId) {
        bool ok = false;
        const long long number = QByteArray::fromStdString(*noradId).toLongLong(&ok);
        if (!ok || number < 1)
            return Fail("NORAD_ID \"" + noradId->substr(0, 40) + "\" is not a catalogue number");
        satellite = number;
    } else {
        std::set<long long> numbers;
        for (const orbit::ElementSet& set : file->sets)
            numbers.insert(set.catalogNumber);
        if (numbers.size() > 1)
            return Fail(path + " holds element sets of " + std::to_string(numbers.size()) + " satellites: name one by NORAD_ID");
        if (!numbers.empty())
            satellite = *numbers.begin();
    }
    SatelliteSets chosen;
    chosen.refused = std::move(file->refused);
    for (const orbit::ElementSet& set : file->sets) {
        if (set.catalogNumber != satellite)
            continue;
        const auto same = std::find_if(chosen.sets.begin(), chosen.sets.end(), [&](const orbit::ElementSet& s) { return s.epoch == set.epoch; });
        if (same != chosen.sets.end())
            *same = set;
        else
            chosen.sets.push_back(set);
    }
    if (chosen.sets.empty())
        return Fail(path + " holds no usable element set" + (satellite ? " of " + std::to_string(*satellite) : std::string()));
    return chosen;
}

}  // namespace nixa
