#include "web/next_passes.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace nixa {

NextPasses::NextPasses(Archive& archive) : m_archive(archive) {}

void NextPasses::refresh(std::int64_t nowMs)
{
    // A clock set back counts as time gone by.
    const auto due = [nowMs](const std::optional<std::int64_t>& last, std::int64_t every) {
        return !last || nowMs < *last || nowMs - *last >= every;
    };
    if (!due(m_checkedMs, kCheckMs))
        return;
    m_checkedMs = nowMs;
    const Result<std::int64_t> count = m_archive.elementSetCount();
    if (!count) {
        std::fprintf(stderr, "nixa-archive: serve: %s\n", count.error().c_str());
        return;
    }
    if (*count == m_setCount && !due(m_loadedMs, kReloadMs))
        return;
    Result<std::vector<orbit::ElementSet>> sets = m_archive.elementSets();
    Result<std::map<std::string, orbit::Geodetic>> places = sets ? m_archive.stationPlaces() : sets.failure();
    if (!places) {
        std::fprintf(stderr, "nixa-archive: serve: %s\n", places.error().c_str());
        return;
    }
    m_loadedMs = nowMs;
    m_setCount = *count;
    m_places = std::move(places).value();
    m_known.clear();
    m_predictor.reset();
    if (!sets->empty())
        m_predictor.emplace(std::move(sets).value());
}

std::optional<UpcomingPass> NextPasses::next(const std::string& station, std::int64_t afterMs)
{
    refresh(afterMs);
    const auto place = m_places.find(station);
    if (!m_predictor || place == m_places.end())
        return std::nullopt;
    if (const auto known = m_known.find(station); known != m_known.end() && afterMs < known->second.untilMs)
        return known->second.pass;
    const double from = static_cast<double>(afterMs) / 1000.0;
    const orbit::PassList found =
        orbit::FindPasses(*m_predictor, orbit::MakeObserver(place->second), from, from + kLookAheadSeconds, 0.0);
    Known known{std::nullopt, afterMs + kNoneFoundMs};
    for (const orbit::Pass& pass : found.passes) {
        if (pass.los > from) {
            const auto ms = [](double seconds) { return static_cast<std::int64_t>(seconds * 1000.0 + 0.5); };
            known = {UpcomingPass{ms(pass.aos), ms(pass.los), pass.maxElevation}, ms(pass.los)};
            break;
        }
    }
    m_known[station] = known;
    return known.pass;
}

}  // namespace nixa
