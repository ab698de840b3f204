/*
 * Turns one channel's byte in each archived beacon into a time series. The result is either raw
 * points or, per bucket of the grid SeriesGridOf lays out, a count, min, max, mean, first and
 * last. ChannelSum accumulates a bucket: add takes receptions in time order, and merge folds in a
 * separate stretch. When summaries can serve, the range is cut into aligned stretches read from
 * the summaries table plus ragged edges read from receptions; otherwise every reception is read.
 * Either way, a series small enough to show as points comes back as points.
 */
#include "archive/series.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <tuple>

#include "archive/sql_support.h"
#include "archive/summaries.h"
#include "decoder/beacon_layout.h"

namespace nixa {

namespace {

// Rounds up by negating, rounding down with FloorTo, and negating back.
constexpr std::int64_t CeilTo(std::int64_t ms, std::int64_t unit) { return -FloorTo(-ms, unit); }

// One channel's part of a summary, as bytes.
struct ChannelSum {
    // Holds raw channel bytes, not scaled values; scaling is applied only when buckets are built.
    std::int64_t count = 0, firstMs = 0, lastMs = 0, sum = 0;
    int min = 0, max = 0, first = 0, last = 0;

    // In time order, then by beacon.
    void add(std::int64_t ms, int b)
    {
        // The first value seeds min, max and first, since the zero defaults would otherwise win
        // every comparison.
        if (count == 0) {
            firstMs = ms;
            min = max = first = b;
        }
        min = std::min(min, b);
        max = std::max(max, b);
        sum += b;
        lastMs = ms;
        last = b;
        ++count;
    }
    // Of a stretch that does not overlap this one.
    void merge(const ChannelSum& o)
    {
        if (o.count == 0)
            return;
        // Emptiness is judged by count, because the zero defaults are not real values. On equal
        // first times, this side's first value is kept.
        if (count == 0 || o.firstMs < firstMs) {
            firstMs = o.firstMs;
            first = o.first;
        }
        if (count == 0 || o.lastMs > lastMs) {
            lastMs = o.lastMs;
            last = o.last;
        }
        min = count == 0 ? o.min : std::min(min, o.min);
        max = count == 0 ? o.max : std::max(max, o.max);
        sum += o.sum;
        count += o.count;
    }
};

}  // namespace

SeriesGrid SeriesGridOf(std::int64_t from, std::int64_t to, std::int64_t buckets)
{
    // The even width is the span divided by buckets, rounded up and at least 1: from 0 to 1000 in
    // 3 buckets gives (1000 + 2) / 3 = 334.
    const std::int64_t even = std::max<std::int64_t>(1, (to - from + buckets - 1) / buckets);
    if (even < kSummarySpans[0])
        return {from, even};
    std::int64_t unit = kSummarySpans[0];
    // unit ends as the last listed summary span that even reaches, and is never less than the
    // first one.
    for (const std::int64_t span : kSummarySpans) {
        if (even >= span)
            unit = span;
    }
    const std::int64_t origin = FloorTo(from, unit);
    // The width is computed from origin rather than from, so the stretch between them is covered
    // too, and it passes through CeilTo by unit.
    return {origin, CeilTo((to - origin + buckets - 1) / buckets, unit)};
}

Result<ChannelSeries> ReadChannelSeries(Archive& archive, int channel, std::int64_t from, std::int64_t to, std::int64_t buckets,
                                        const std::optional<std::string>& station, bool fromReceptions)
{
    const SeriesGrid grid = SeriesGridOf(from, to, buckets);
    // Channel positions count from 1 and frame indexes from 0.
    const std::size_t at = static_cast<std::size_t>(kChannels[static_cast<std::size_t>(channel)].position - 1);
    const Scaling& scale = kChannels[static_cast<std::size_t>(channel)].value;
    ChannelSeries series;
    std::vector<ChannelSum> bins;
    const auto bin = [&](std::int64_t ms) -> ChannelSum& {
        // bins grows on demand, so a bucket nothing falls into stays a ChannelSum with count 0.
        const auto index = static_cast<std::size_t>((ms - grid.origin) / grid.width);
        if (index >= bins.size())
            bins.resize(index + 1);
        return bins[index];
    };
    // The receptions of [a, b), in the exports' order.
    const auto eachReception = [&](std::int64_t a, std::int64_t b, const auto& take) {
        if (a >= b)
            return Result<>();
        return archive.exportBeacons(TimeRange{a, b}, station, [&](const ArchivedBeacon& beacon) {
            // Untimed beacons have no place on the grid and are skipped.
            if (beacon.rxMs)
                take(*beacon.rxMs, static_cast<std::uint8_t>(beacon.frame[at]));
        });
    };
    const auto points = [&] {
        series.bucketed = false;
        return eachReception(from, to, [&](std::int64_t ms, std::uint8_t b) { series.points.push_back({ms, scale(b)}); });
    };

    // Summaries go unused when receptions are asked for, when the archive has none, or when
    // buckets are narrower than the shortest span.
    if (fromReceptions || !archive.hasSummaries() || grid.width < kSummarySpans[0]) {
        // Points while they fit, then buckets.
        std::vector<std::pair<std::int64_t, std::uint8_t>> raw;
        const Result<> read = eachReception(from, to, [&](std::int64_t ms, std::uint8_t b) {
            // Up to buckets receptions stay as raw points; the next one moves them all into bins,
            // and binning continues from there. With 100 buckets, 100 receptions give points and
            // 101 give buckets.
            if (bins.empty() && static_cast<std::int64_t>(raw.size()) < buckets) {
                raw.emplace_back(ms, b);
                return;
            }
            if (bins.empty()) {
                for (const auto& [t, v] : raw)
                    bin(t).add(t, v);
                raw.clear();
            }
            bin(ms).add(ms, b);
        });
        if (!read)
            return read.failure();
        for (const auto& [t, v] : raw)
            series.points.push_back({t, scale(v)});
        series.bucketed = !bins.empty();
    } else {
        // The longest stretches the buckets are made of in the middle, shorter
        // ones towards the ends, and receptions only in the partial ten minutes
        // at either end. (span, from, to); span 0: the receptions.
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> pieces;
        std::int64_t lo = from, hi = to, shorter = 0;
        for (const std::int64_t span : kSummarySpans) {
            // Only stretches that never straddle two buckets.
            if (grid.width % span != 0 || FloorTo(grid.origin, span) != grid.origin)
                break;
            // inLo and inHi bound the part of [lo, hi) aligned to span. The unaligned remainders
            // become pieces of the previous, shorter span, or of receptions on the first pass.
            const std::int64_t inLo = CeilTo(lo, span), inHi = FloorTo(hi, span);
            if (inLo >= inHi)
                break;
            pieces.emplace_back(shorter, lo, inLo);
            pieces.emplace_back(shorter, inHi, hi);
            lo = inLo;
            hi = inHi;
            shorter = span;
        }
        pieces.emplace_back(shorter, lo, hi);
        std::int64_t total = 0;
        // The edges read apart, as each lies inside one bucket and merges into it whole.
        const auto edgeInto = [&](std::int64_t a, std::int64_t b) -> Result<> {
            ChannelSum part;
            const Result<> read = eachReception(a, b, [&](std::int64_t ms, std::uint8_t v) { part.add(ms, v); });
            if (read && part.count > 0) {
                // The whole part merges into the bucket of its first time.
                bin(part.firstMs).merge(part);
                total += part.count;
            }
            return read;
        };
        QSqlQuery query(QSqlDatabase::database(archive.connectionName(), false));
        query.setForwardOnly(true);
        const QString columns = QStringLiteral("start_ms, n, first_ms, last_ms, min_%1, max_%1, sum_%1, first_%1, last_%1").arg(channel);
        // Without a station, rows stored under kAllStations are read.
        const QString which = station ? QStringLiteral("(SELECT id FROM stations WHERE name = ?)") : QStringLiteral("?");
        query.prepare(QStringLiteral("SELECT %1 FROM summaries WHERE span = ? AND station_id = %2 AND start_ms >= ? AND start_ms < ?")
                          .arg(columns, which));
        const auto readSpan = [&](std::int64_t span, std::int64_t a, std::int64_t b) -> Result<> {
            if (a >= b)
                return {};
            // Indexes 0 to 3 follow the placeholders (span, station, start, end). The query is
            // prepared once and rebound for every piece.
            query.bindValue(0, static_cast<qlonglong>(span));
            if (station)
                query.bindValue(1, QString::fromStdString(*station));
            else
                query.bindValue(1, static_cast<qlonglong>(kAllStations));
            query.bindValue(2, static_cast<qlonglong>(a));
            query.bindValue(3, static_cast<qlonglong>(b));
            if (!query.exec())
                return Fail(archive.url().shown + ": " + ErrorText(query.lastError()));
            while (query.next()) {
                ChannelSum s;
                s.count = query.value(1).toLongLong();
                s.firstMs = query.value(2).toLongLong();
                s.lastMs = query.value(3).toLongLong();
                s.min = query.value(4).toInt();
                s.max = query.value(5).toInt();
                s.sum = query.value(6).toLongLong();
                s.first = query.value(7).toInt();
                s.last = query.value(8).toInt();
                bin(query.value(0).toLongLong()).merge(s);
                total += s.count;
            }
            // Checked after the loop so that an error while fetching rows fails the read, not only
            // one from exec.
            if (query.lastError().isValid())
                return Fail(archive.url().shown + ": " + ErrorText(query.lastError()));
            return {};
        };
        for (const auto& [span, a, b] : pieces) {
            // The first piece that fails ends the read with its failure.
            if (const Result<> r = span == 0 ? edgeInto(a, b) : readSpan(span, a, b); !r)
                return r.failure();
        }
        // With no more values than buckets, the bins are discarded and the receptions are read
        // again as points.
        if (total <= buckets) {
            bins.clear();
            if (const Result<> r = points(); !r)
                return r.failure();
        } else {
            series.bucketed = true;
        }
    }
    if (!series.bucketed)
        return series;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const ChannelSum& s = bins[i];
        if (s.count == 0)
            continue;  // no beacon: a gap, not a zero
        const std::int64_t start = grid.origin + static_cast<std::int64_t>(i) * grid.width;
        // The mean runs the average raw byte through the scaling's offset, factor and divisor,
        // since scale() takes a single byte.
        const double mean = (static_cast<double>(s.sum) / static_cast<double>(s.count) + scale.offset) * scale.factor / scale.divisor;
        // Each bucket is clipped to [from, to), so the first and last may be narrower than
        // grid.width.
        series.buckets.push_back({std::max(start, from), std::min(start + grid.width, to), s.count, scale(static_cast<std::uint8_t>(s.min)),
                                  scale(static_cast<std::uint8_t>(s.max)), mean, scale(static_cast<std::uint8_t>(s.first)),
                                  scale(static_cast<std::uint8_t>(s.last))});
    }
    return series;
}

}  // namespace nixa
