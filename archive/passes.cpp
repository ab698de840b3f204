/*
 * Groups archived receptions into per-station passes and formats them, with station summaries, as
 * tab-separated lines. FindPasses reads receptions station by station, decoding each only to note
 * whether any channel is red by the limits. Where the archive has element sets and a station has a
 * place, predicted passes over the range claim the receptions between AOS and LOS. GapPasses
 * groups the receptions no prediction claimed, and those of stations without one, splitting at
 * gaps longer than kPassGapMs. The result is sorted by station, then start.
 */
#include "archive/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "archive/archive_time.h"
#include "decoder/beacon_decoder.h"
#include "decoder/pass_gap.h"
#include "export/list_line.h"
#include "orbit/passes.h"

namespace nixa {

namespace {

// One reception reduced to its time and whether its decoded frame had a red channel.
struct Heard {
    std::int64_t rxMs = 0;
    bool red = false;
};

// The gap rule over one station's receptions (in time order), those taken by
// a predicted pass left out.
void GapPasses(const std::string& station, const std::vector<Heard>& heard, const std::vector<bool>& taken,
               std::vector<PassSummary>& passes)
{
    // The first unclaimed reception always opens a pass, so a gap is only measured against passes
    // this call made, never against a predicted one already in passes.
    bool open = false;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (!taken.empty() && taken[i])
            continue;
        const Heard& h = heard[i];
        if (!open || h.rxMs - passes.back().last > kPassGapMs) {
            // A gap pass has no elevation and possible stays 0; PassLine leaves out both columns
            // for it.
            passes.push_back({station, h.rxMs, h.rxMs, 0, 0, std::nullopt, 0});
            open = true;
        }
        PassSummary& pass = passes.back();
        pass.last = h.rxMs;
        ++pass.beacons;
        pass.red += h.red ? 1 : 0;
    }
}

// Rounds to the nearest millisecond: 12.3456 s gives 12346.
std::int64_t Ms(double unixSeconds) { return static_cast<std::int64_t>(std::llround(unixSeconds * 1000.0)); }

}  // namespace

Result<std::vector<PassSummary>> FindPasses(Archive& archive, const TimeRange& range, const std::optional<std::string>& station,
                                            const LimitTable& limits, double beaconInterval)
{
    // Each station's receptions in time order, as the query gives them.
    std::vector<std::pair<std::string, std::vector<Heard>>> stations;
    // One decoder store reused for every reception; resetting channels and the time text keeps an
    // earlier frame's values out of the next.
    BeaconStore one;
    const Result<> read = archive.receptions(range, station, [&](const TimedReception& r) {
        // A new group starts whenever the station changes, so this relies on the query returning
        // each station's receptions together.
        if (stations.empty() || stations.back().first != r.station)
            stations.emplace_back(r.station, std::vector<Heard>{});
        one.ResetChannels();
        one.RxTimeText.clear();
        DecodeBeacon(one, reinterpret_cast<const std::uint8_t*>(r.frame.data()));
        stations.back().second.push_back({r.rxMs, AnyRed(one.Frame(1), limits)});
    });
    if (!read)
        return read.failure();
    const Result<std::vector<orbit::ElementSet>> sets = archive.elementSets();
    if (!sets)
        return sets.failure();
    std::map<std::string, orbit::Geodetic> places;
    // Places only matter for prediction, so without element sets they are not read.
    if (!sets->empty()) {
        Result<std::map<std::string, orbit::Geodetic>> placed = archive.stationPlaces();
        if (!placed)
            return placed.failure();
        places = std::move(*placed);
        // A station of ours with a place but nothing heard in the range still
        // has its passes; of the network's hundreds, only the one asked for.
        if (range.from && range.to) {
            const Result<std::vector<StationName>> names = archive.stationNames();
            if (!names)
                return names.failure();
            std::set<std::string> network;
            for (const StationName& n : *names)
                if (n.network)
                    network.insert(n.name);
            for (const auto& entry : places) {
                const std::string& name = entry.first;  // clang 14 cannot capture a structured binding
                const bool listed = std::any_of(stations.begin(), stations.end(), [&](const auto& s) { return s.first == name; });
                // With a station asked for, only that one is added; otherwise every placed station
                // not marked as the network's.
                if (!listed && (station ? *station == name : network.count(name) == 0))
                    stations.emplace_back(name, std::vector<Heard>{});
            }
        }
    }
    std::optional<orbit::Predictor> predictor;
    if (!sets->empty())
        predictor.emplace(*sets);

    std::vector<PassSummary> passes;
    for (const auto& [name, heard] : stations) {
        const auto place = places.find(name);
        if (!predictor || place == places.end()) {
            GapPasses(name, heard, {}, passes);
            continue;
        }
        // An open end takes the span of the receptions; the end is one past the last, so that
        // reception lies inside.
        const std::int64_t fromMs = range.from ? *range.from : heard.empty() ? 0 : heard.front().rxMs;
        const std::int64_t toMs = range.to ? *range.to : heard.empty() ? 0 : heard.back().rxMs + 1;
        // With no receptions and an open range both ends are 0, and the gap rule yields no pass.
        if (toMs <= fromMs) {
            GapPasses(name, heard, {}, passes);
            continue;
        }
        const orbit::Observer observer = orbit::MakeObserver(place->second);
        const orbit::PassList predicted =
            orbit::FindPasses(*predictor, observer, static_cast<double>(fromMs) / 1000.0, static_cast<double>(toMs) / 1000.0, 0.0);
        std::vector<bool> taken(heard.size(), false);
        for (const orbit::Pass& p : predicted.passes) {
            // The beacons the pass could hold: AOS 100 s, LOS 700 s and a 30 s interval give
            // floor(600 / 30) + 1 = 21.
            PassSummary pass{name, Ms(p.aos), Ms(p.los), 0, 0, p.maxElevation,
                             static_cast<std::int64_t>(std::floor((p.los - p.aos) / beaconInterval)) + 1};
            // The binary search needs heard in time order, as the query gives it; LOS is included
            // in the loop below.
            const auto begin = std::lower_bound(heard.begin(), heard.end(), pass.first,
                                                [](const Heard& h, std::int64_t ms) { return h.rxMs < ms; });
            for (auto it = begin; it != heard.end() && it->rxMs <= pass.last; ++it) {
                taken[static_cast<std::size_t>(it - heard.begin())] = true;
                ++pass.beacons;
                pass.red += it->red ? 1 : 0;
            }
            passes.push_back(pass);
        }
        // Receptions outside every predicted pass are grouped by the gap rule.
        GapPasses(name, heard, taken, passes);
    }
    // Stable, so passes with the same station and start keep their order.
    std::stable_sort(passes.begin(), passes.end(), [](const PassSummary& a, const PassSummary& b) {
        return a.station != b.station ? a.station < b.station : a.first < b.first;
    });
    return passes;
}

std::string PassLine(const PassSummary& pass)
{
    std::string line;
    AppendListField(line, pass.station);
    line += "\t" + InstantText(pass.first) + "\t" + InstantText(pass.last) + "\t" + std::to_string(pass.beacons) + "\t" +
            std::to_string(pass.red);
    if (pass.maxElevation) {
        char elevation[32];
        // Two decimals: 45.678 degrees prints as "45.68".
        std::snprintf(elevation, sizeof elevation, "%.2f", *pass.maxElevation);
        line += std::string("\t") + elevation + "\t" + std::to_string(pass.possible);
    }
    return line + "\n";
}

std::string StationLine(const StationSummary& station)
{
    // A station without receptions has no times and shows "-" for each.
    const auto instant = [](const std::optional<std::int64_t>& ms) { return ms ? InstantText(*ms) : std::string("-"); };
    std::string line;
    AppendListField(line, station.name);
    return line + "\t" + instant(station.first) + "\t" + instant(station.last) + "\t" + std::to_string(station.receptions) +
           (station.network ? "\tnetwork\n" : "\n");
}

}  // namespace nixa
