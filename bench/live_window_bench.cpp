// The window's live session during a burst: a local server (in a thread of its
// own) pushes a stream of beacons into the window, offscreen, either as fast as
// it can or spread evenly over a few seconds in writes 10 ms apart. Goals: no
// pause of the event loop over 100 ms (the longest gap between the ticks of a
// 10 ms timer), and chart redraws bounded by the refresh rate (about four a
// second), not by the number of beacons or of reads.
#include <benchmark/benchmark.h>

#include <QAbstractSeries>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineSeries>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

#include "bench/bench_log.h"
#include "shell/window_commands.h"
#include "viewer/form1.h"
#include "viewer/ms_chart.h"

namespace {

using namespace nixa;

class AnswerSource : public SourceDialogSeam {
public:
    QString source;
    std::optional<QString> askSource(QWidget*, const QString&) override { return source; }
};

class CountBoxes : public MessageBoxSeam {
public:
    int shown = 0;
    void show(QWidget*, MessageIcon, const QString&, const QString&) override { ++shown; }
};

// Serves the stream once to the first client: all at once, written as fast as
// the client takes it, or spread over spreadMs in writes 10 ms apart.
class BurstServer {
public:
    BurstServer(QByteArray stream, int spreadMs)
    {
        m_thread.reset(QThread::create([this, stream, spreadMs] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            m_port = server.serverPort();
            if (!server.waitForNewConnection(60000))
                return;
            std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
            const qsizetype writes = std::max(1, spreadMs / 10);
            const qsizetype piece = (stream.size() + writes - 1) / writes;
            for (qsizetype at = 0; at < stream.size(); at += piece) {
                // Cut anywhere: frames run across writes, as they do across reads.
                client->write(stream.mid(at, piece));
                while (client->bytesToWrite() > 0 && client->waitForBytesWritten(60000)) {
                }
                if (writes > 1)
                    QThread::msleep(10);
            }
            client->waitForDisconnected(60000);
        }));
        m_thread->start();
        while (m_port == 0)
            QThread::msleep(1);
    }
    ~BurstServer() { m_thread->wait(); }

    QString address() const { return "127.0.0.1:" + QString::number(m_port); }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<quint16> m_port = 0;
};

// Arguments: beacons, and the time the server spreads them over in ms (0: as fast as it can).
void BM_LiveWindowBurst(benchmark::State& state)
{
    const int beacons = static_cast<int>(state.range(0));
    const int spreadMs = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    const std::string streamPath = dir.filePath("stream.kss").toStdString();
    const std::int64_t streamBytes = bench::MakeLog(streamPath, beacons);
    QFile streamFile(QString::fromStdString(streamPath));
    streamFile.open(QIODevice::ReadOnly);
    const QByteArray stream = streamFile.readAll();

    BeaconStore store;
    Form1 form(store);
    form.ResetChannels();
    auto sources = std::make_shared<AnswerSource>();
    auto boxes = std::make_shared<CountBoxes>();
    WindowCommands commands(form, store, Seams{nullptr, boxes, nullptr, sources},
                            StartupSettings{.LogPath = QFile::encodeName(dir.path()).toStdString() + "/"});
    form.show();
    QApplication::processEvents();

    // Every new set of points in the chart's series is one redraw.
    int redraws = 0;
    const auto* chart = form.findChild<MsChart*>("MSChart1");
    for (QAbstractSeries* series : chart->chart()->series()) {
        if (auto* line = qobject_cast<QLineSeries*>(series))
            QObject::connect(line, &QXYSeries::pointsReplaced, [&] { ++redraws; });
    }

    double longestGapMs = 0;
    double seconds = 0;
    int totalRedraws = 0;
    for (auto _ : state) {
        BurstServer server(stream, spreadMs);
        sources->source = server.address();
        redraws = 0;

        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QElapsedTimer sinceTick;
        QElapsedTimer burst;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.start();
            if (store.FrameCount() >= beacons || burst.elapsed() > 120000)
                loop.quit();
        });
        burst.start();
        sinceTick.start();
        tick.start();
        form.findChild<QAction*>("MenuFileConnect")->trigger();
        loop.exec();
        const double elapsed = static_cast<double>(burst.nsecsElapsed()) / 1e9;
        // The empty chart of the new session included, the last one at Disconnect not.
        const int burstRedraws = redraws;
        form.findChild<QAction*>("MenuFileDisconnect")->trigger();
        if (store.FrameCount() != beacons || boxes->shown > 0) {
            state.SkipWithError("the window did not take every beacon");
            break;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        totalRedraws += burstRedraws;
    }
    state.SetBytesProcessed(state.iterations() * streamBytes);
    state.counters["beacons"] = beacons;
    state.counters["longest_gap_ms"] = longestGapMs;
    state.counters["redraws_per_burst"] = static_cast<double>(totalRedraws) / static_cast<double>(state.iterations());
    state.counters["redraws_per_s"] = static_cast<double>(totalRedraws) / seconds;
}
BENCHMARK(BM_LiveWindowBurst)
    ->Args({12000, 0})
    ->Args({120000, 0})
    ->Args({120000, 5000})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
