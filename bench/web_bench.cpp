// nixa-archive serve under load, the real program on an SQLite archive of
// 300,000 receptions (100,000 beacons heard by each of three stations):
// - 200 clients polling /api/v1/latest on kept-alive connections, each asking
//   again as soon as it has its answer: requests/s, latency p50 and p99, and
//   the server's resident memory after the first answers and at the end, and
//   its CPU time per request;
// - 50 WebSocket clients held on /api/v1/live while a reception arrives every
//   second: the server's resident memory at the start, halfway and at the end;
// - a new reception imported into the archive until a live client has it
//   (the server looks at the archive once a second): mean, min and max.
// Each load runs NIXA_WEB_BENCH_SECONDS (default 60) seconds.
// NIXA_ARCHIVE=<path> serves with another nixa-archive (an older build, say).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/archive.h"
#include "bench/bench_log.h"

namespace {

using nixa::Archive;

int Seconds()
{
    const char* text = std::getenv("NIXA_WEB_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

void Spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename Condition>
bool SpinUntil(Condition condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One beacon after a receive-time frame, told apart by k in its clock and channels.
QByteArray OneBeaconLog(int k)
{
    QByteArray log;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2026-12-13 %02d:%02d:%02d", k / 3600 % 24, k / 60 % 60, k % 60);
    log += '\xC0';
    log += '\0';
    log += stamp;
    log += '\xC0';
    QByteArray frame(82, '\0');
    for (int p = 25; p < 36; ++p)
        frame[p] = static_cast<char>((k * 13 + p) & 0x7F);
    const std::uint32_t obc = 700000000u + static_cast<std::uint32_t>(k) * 10u;
    for (int b = 0; b < 4; ++b)
        frame[21 + b] = static_cast<char>(obc >> (8 * b) & 0x7F);
    log += '\xC0';
    log += frame;
    log += '\xC0';
    return log;
}

// The archive, made once, and the server on it.
class Station {
public:
    Station()
    {
        m_url = "sqlite:" + m_folder.filePath("archive.sqlite").toStdString();
        const std::string log = m_folder.filePath("year.kss").toStdString();
        nixa::bench::MakeLog(log, 100000);
        nixa::Result<std::unique_ptr<Archive>> opened = Archive::open(*nixa::ParseDatabaseUrl(m_url));
        if (!opened) {
            m_error = opened.error();
            return;
        }
        m_archive = std::move(opened).value();
        for (const char* station : {"ALPHA", "BETA", "GAMMA"}) {
            if (const auto imported = m_archive->importLog(log, log, station, QTimeZone::utc()); !imported) {
                m_error = imported.error();
                return;
            }
        }
        m_server.setProgram(QString::fromLocal8Bit(nixa::bench::Program("NIXA_ARCHIVE", NIXA_ARCHIVE_BIN)));
        m_server.setArguments({"--db", QString::fromStdString(m_url), "serve", "--listen", "127.0.0.1:0"});
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start();
        static const QRegularExpression kServing(QStringLiteral("serving the archive on http://127.0.0.1:(\\d+)/"));
        QString said;
        SpinUntil([&] {
            said += QString::fromLocal8Bit(m_server.readAllStandardError());
            const auto match = kServing.match(said);
            m_port = match.hasMatch() ? static_cast<quint16>(match.captured(1).toUInt()) : 0;
            return m_port != 0 || m_server.state() == QProcess::NotRunning;
        }, 30000);
        if (!m_port)
            m_error = "the server did not start: " + said.toStdString();
    }

    ~Station()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    const std::string& error() const { return m_error; }
    quint16 port() const { return m_port; }

    double residentMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_server.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
        }
        return -1;
    }

    // The server's CPU time so far (user and system), in seconds.
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_server.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // A new reception, as a receiver's import adds one.
    bool receive()
    {
        const std::string path = m_folder.filePath(QStringLiteral("live%1.kss").arg(++m_received)).toStdString();
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(OneBeaconLog(m_received)) < 0)
            return false;
        file.close();
        return m_archive->importLog(path, path, "LIVE", QTimeZone::utc()).ok();
    }

private:
    QTemporaryDir m_folder;
    std::string m_url;
    std::string m_error;
    std::unique_ptr<Archive> m_archive;
    QProcess m_server;
    quint16 m_port = 0;
    int m_received = 0;
};

Station& SharedStation()
{
    static Station station;
    return station;
}

// A client that asks for the newest beacon again as soon as it has the answer.
class Poller {
public:
    Poller(quint16 port, std::vector<qint64>& latenciesNs, bool& running) : m_latencies(latenciesNs), m_running(running)
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, [this] { ask(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { ++m_failures; });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    int failures() const { return m_failures; }

private:
    void ask()
    {
        m_clock.start();
        m_socket.write("GET /api/v1/latest HTTP/1.1\r\nHost: station\r\n\r\n");
    }

    void read()
    {
        m_buffer += m_socket.readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        static const QByteArray kLength = "Content-Length: ";
        const qsizetype at = m_buffer.indexOf(kLength);
        const qsizetype length = at < 0 || at > end ? 0 : m_buffer.mid(at + kLength.size(), m_buffer.indexOf("\r\n", at) - at - kLength.size()).toLongLong();
        if (m_buffer.size() < end + 4 + length)
            return;
        if (!m_buffer.startsWith("HTTP/1.1 200"))
            ++m_failures;
        m_latencies.push_back(m_clock.nsecsElapsed());
        m_buffer.remove(0, end + 4 + length);
        if (m_running)
            ask();
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QElapsedTimer m_clock;
    std::vector<qint64>& m_latencies;
    bool& m_running;
    int m_failures = 0;
};

double Percentile(std::vector<qint64>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]) / 1e6;
}

void BM_LatestPolled(benchmark::State& state)
{
    Station& station = SharedStation();
    if (!station.error().empty()) {
        state.SkipWithError(station.error().c_str());
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<qint64> latencies;
        latencies.reserve(1 << 20);
        bool running = true;
        std::vector<std::unique_ptr<Poller>> pollers;
        for (int i = 0; i < clients; ++i)
            pollers.push_back(std::make_unique<Poller>(station.port(), latencies, running));
        // Every client answered once: the start.
        SpinUntil([&] { return latencies.size() >= static_cast<std::size_t>(clients); }, 30000);
        const double startMiB = station.residentMiB();
        latencies.clear();
        const double startCpu = station.cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        Spin(Seconds() * 1000);
        running = false;
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double endMiB = station.residentMiB();
        std::sort(latencies.begin(), latencies.end());
        int failures = 0;
        for (const auto& p : pollers)
            failures += p->failures();
        state.counters["requests_per_s"] = static_cast<double>(latencies.size()) / seconds;
        state.counters["p50_ms"] = Percentile(latencies, 0.50);
        state.counters["p99_ms"] = Percentile(latencies, 0.99);
        state.counters["rss_start_MiB"] = startMiB;
        state.counters["rss_end_MiB"] = endMiB;
        state.counters["failures"] = failures;
        state.counters["server_cpu_ms_per_request"] = (station.cpuSeconds() - startCpu) * 1000 / static_cast<double>(std::max<std::size_t>(1, latencies.size()));
        pollers.clear();
        Spin(200);
    }
}
BENCHMARK(BM_LatestPolled)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

QUrl LiveUrl(quint16 port) { return QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/live").arg(port)); }

void BM_LiveClientsHeld(benchmark::State& state)
{
    Station& station = SharedStation();
    if (!station.error().empty()) {
        state.SkipWithError(station.error().c_str());
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        long messages = 0;
        int connected = 0;
        for (int i = 0; i < clients; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&] { ++messages; });
            QObject::connect(socket.get(), &QWebSocket::connected, [&] { ++connected; });
            socket->open(LiveUrl(station.port()));
            sockets.push_back(std::move(socket));
        }
        SpinUntil([&] { return connected == clients; }, 30000);
        Spin(1500);
        const double startMiB = station.residentMiB();
        double halfwayMiB = 0;
        const int seconds = Seconds();
        for (int s = 0; s < seconds; ++s) {
            station.receive();
            Spin(1000);
            if (s == seconds / 2)
                halfwayMiB = station.residentMiB();
        }
        Spin(1500);
        int open = 0;
        for (const auto& socket : sockets)
            open += socket->state() == QAbstractSocket::ConnectedState;
        state.counters["rss_start_MiB"] = startMiB;
        state.counters["rss_halfway_MiB"] = halfwayMiB;
        state.counters["rss_end_MiB"] = station.residentMiB();
        state.counters["held"] = open;
        state.counters["messages_per_client"] = static_cast<double>(messages) / clients;
        sockets.clear();
        Spin(200);
    }
}
BENCHMARK(BM_LiveClientsHeld)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReceptionToLiveClient(benchmark::State& state)
{
    Station& station = SharedStation();
    if (!station.error().empty()) {
        state.SkipWithError(station.error().c_str());
        return;
    }
    QWebSocket live;
    int messages = 0;
    QObject::connect(&live, &QWebSocket::textMessageReceived, [&] { ++messages; });
    live.open(LiveUrl(station.port()));
    if (!SpinUntil([&] { return live.state() == QAbstractSocket::ConnectedState; }, 10000)) {
        state.SkipWithError("no live connection");
        return;
    }
    Spin(1500);
    std::vector<double> ms;
    for (auto _ : state) {
        // At a random moment of the server's second.
        Spin(std::rand() % 1000);
        messages = 0;
        QElapsedTimer clock;
        clock.start();
        if (!station.receive()) {
            state.SkipWithError("import failed");
            break;
        }
        if (!SpinUntil([&] { return messages > 0; }, 5000)) {
            state.SkipWithError("no message within 5 s");
            break;
        }
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    if (!ms.empty()) {
        double sum = 0;
        for (double m : ms)
            sum += m;
        state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
        state.counters["min_ms"] = *std::min_element(ms.begin(), ms.end());
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
}
BENCHMARK(BM_ReceptionToLiveClient)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
