// nixa-receive --record against a local server that pushes a stream of beacons
// as fast as it can, --quiet or printing its lines to /dev/null: MB/s of KISS
// stream from the connection to the log complete on disk, and the receiver's
// peak memory at 100k, 1M and 10M beacons (flat: no growth with the number of
// beacons). Goals: 200 MB/s quiet, 60 MB/s printing; under 16 MiB quiet and
// 20 MiB printing, of which the libraries alone take some 14 MiB.
// NIXA_RECEIVE=<path> times another nixa-receive (an older build, say).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_log.h"

namespace {

std::int64_t FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::int64_t>(in.tellg());
}

void BM_NixaReceive(benchmark::State& state)
{
    QTemporaryDir dir;
    const int beacons = static_cast<int>(state.range(0));
    const bool quiet = state.range(1) != 0;
    const char* program = nixa::bench::Program("NIXA_RECEIVE", NIXA_RECEIVE_BIN);
    const std::string streamPath = dir.filePath("stream.kss").toStdString();
    // Sent from the file: a forked child's peak memory counts whatever the parent holds.
    const std::int64_t streamBytes = nixa::bench::MakeLog(streamPath, beacons);
    const std::string record = dir.filePath("record.kss").toStdString();
    const std::string count = std::to_string(beacons);

    long peakKb = 0;
    for (auto _ : state) {
        ::unlink(record.c_str());
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 1) != 0 ||
            ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            state.SkipWithError("no local server");
            break;
        }
        const std::string source = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (beacons == 0)
                ::execl(program, program, "--quiet", "--record", record.c_str(), source.c_str(), static_cast<char*>(nullptr));
            else if (quiet)
                ::execl(program, program, "--quiet", "--record", record.c_str(), "--count", count.c_str(), source.c_str(),
                        static_cast<char*>(nullptr));
            else
                ::execl(program, program, "--record", record.c_str(), "--count", count.c_str(), source.c_str(),
                        static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        const int file = ::open(streamPath.c_str(), O_RDONLY | O_CLOEXEC);
        const auto start = std::chrono::steady_clock::now();
        for (off_t sent = 0; client >= 0 && sent < streamBytes;) {
            if (::sendfile(client, file, &sent, static_cast<std::size_t>(streamBytes - sent)) <= 0)
                break;
        }
        ::close(file);
        if (beacons == 0) {
            // The floor: connected, nothing received, then stopped as a station is.
            ::usleep(500 * 1000);
            ::kill(pid, SIGTERM);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        ::close(client);
        ::close(server);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("nixa-receive failed");
            break;
        }
        state.SetIterationTime(elapsed.count());
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.SetBytesProcessed(state.iterations() * streamBytes);
    state.counters["stream_MB"] = static_cast<double>(streamBytes) / 1e6;
    state.counters["record_MB"] = static_cast<double>(FileSize(record)) / 1e6;
    state.counters["peak_RSS_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.SetLabel(beacons == 0 ? "idle" : quiet ? "--quiet" : "printing");
}
// Arguments: beacons, --quiet (1) or printing (0); no beacons: the floor, the
// program connected and idle, which is the libraries' memory.
BENCHMARK(BM_NixaReceive)
    ->Args({0, 1})
    ->ArgsProduct({{100000, 1000000, 10000000}, {1, 0}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
