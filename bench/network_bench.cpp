// The community network's frames into the archive: 1,000,000 frames served in
// pages of 1,000 by a local stand-in on a thread of its own, into SQLite and PostgreSQL:
// frames a second, the importing process's CPU per frame (the stand-in's own
// thread left out) and peak memory, beside 100,000 to show it flat.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <QDateTime>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <future>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/database_url.h"
#include "network/network_import.h"
#include "tests/support/postgres_server.h"
#include "tests/support/telemetry_server.h"

namespace {

using namespace nixa;
using test::TelemetryServer;

double Seconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double PeakRssMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Frame i of the list, newest first: beacon i/2, heard by two of fifty
// stations 5 s apart, a beacon every 31 s going back about a year.
TelemetryServer::Frame Made(std::int64_t i, std::int64_t newest)
{
    const std::int64_t n = i / 2;
    QByteArray beacon(81, '\0');
    for (int b = 0; b < 4; ++b)
        beacon[20 + b] = static_cast<char>((n >> (8 * b)) & 0xFF);
    for (int p = 24; p < 35; ++p)
        beacon[p] = static_cast<char>((n * 7 + p) & 0xFF);
    TelemetryServer::Frame f;
    f.ms = newest - n * 31'000 - (i % 2) * 5'000;
    f.hex = TelemetryServer::Hex(beacon);
    f.observer = QStringLiteral("ST%1-JO62qm").arg(i % 50);
    f.stationId = static_cast<int>(i % 50);
    f.observationId = 7'000'000 + n / 20;
    return f;
}

// The stand-in on a thread of its own, as a server elsewhere would be.
class ServerThread {
public:
    explicit ServerThread(std::int64_t frames)
    {
        std::promise<std::string> base;
        const std::int64_t newest = QDateTime::currentMSecsSinceEpoch() - 60'000;
        // A QThread: its sockets need the event dispatcher that a QThread has from its start.
        m_thread.reset(QThread::create([this, frames, newest, &base] {
            TelemetryServer server;
            server.pageSize = 1000;
            server.generatedCount = frames;
            server.generated = [newest](std::int64_t i) { return Made(i, newest); };
            server.buildAhead = true;
            ::pthread_getcpuclockid(::pthread_self(), &m_clock);
            QEventLoop loop;
            m_loop = &loop;
            base.set_value(server.base());
            loop.exec();
        }));
        m_thread->start();
        m_base = base.get_future().get();
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread->wait();
    }
    const std::string& base() const { return m_base; }
    // The CPU time the stand-in's thread has used.
    double cpuSeconds() const { return Seconds(m_clock); }

private:
    std::unique_ptr<QThread> m_thread;
    QEventLoop* m_loop = nullptr;
    std::string m_base;
    clockid_t m_clock{};
};

void NetworkImportInto(benchmark::State& state, bool postgres)
{
    const std::int64_t frames = state.range(0);
    ServerThread server(frames);
    int round = 0;
    double importCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        std::string url = "sqlite:" + folder.filePath("a.sqlite").toStdString();
        if (postgres) {
            test::PostgresServer& pg = test::SharedPostgres();
            const std::string name = "network" + std::to_string(frames) + "_" + std::to_string(++round);
            if (!pg.error().empty() || !pg.createDatabase(name)) {
                state.SkipWithError(pg.error().c_str());
                return;
            }
            url = pg.url(name);
        }
        Result<std::unique_ptr<Archive>> opened = Archive::open(*ParseDatabaseUrl(url));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            return;
        }
        std::unique_ptr<Archive> archive = std::move(opened).value();
        NetworkImportOptions options;
        options.base = QUrl(QString::fromStdString(server.base()));
        options.norad = 12345;
        options.token = "bench";
        options.ownStation = options.ownCallsign = "DL1ABC";
        NetworkImport import(*archive, options);
        std::optional<Result<NetworkImportSummary>> done;
        QEventLoop loop;
        state.ResumeTiming();
        const double processBefore = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double serverBefore = server.cpuSeconds();
        import.start({}, [&](const Result<NetworkImportSummary>& result) {
            done = result;
            loop.quit();
        });
        loop.exec();
        importCpu += (Seconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) - (server.cpuSeconds() - serverBefore);
        state.PauseTiming();
        if (!done || !*done) {
            state.SkipWithError(done ? done->error().c_str() : "no end");
            return;
        }
        if ((*done)->frames != frames)
            state.SkipWithError("not every frame came");
        state.ResumeTiming();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["import CPU us/frame"] = importCpu * 1e6 / static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["peak RSS MB"] = PeakRssMb();
}
void BM_NetworkImportSqlite(benchmark::State& state) { NetworkImportInto(state, false); }
void BM_NetworkImportPostgres(benchmark::State& state) { NetworkImportInto(state, true); }
BENCHMARK(BM_NetworkImportSqlite)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkImportPostgres)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
