// The serial link against tiravel-devsim on a pseudo-terminal:
//   Readout1MiB     a 1 MiB read-out sent as fast as the line takes it: wall and CPU time
//   IdleConnected   CPU used by a connected, idle thread over 10 s (target below 1%)
//   Paced19200      read command to last byte handed over, against the line time of the
//                   read-out at 19200 baud (target within 2% plus 50 ms)
// The main thread stands in for the application's event loop: it sleeps until the wake
// hook reports a queued Synchronize call, then runs CheckSynchronize.
#include "bench/CpuTime.h"
#include "comm/CommThread_Unit.h"
#include "protocol/CommandFrames.h"
#include "tests/support/DevsimProcess.h"
#include "tools/devsim/Device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

class EventLoop {
public:
    EventLoop() {
        SetSynchronizeWakeHook([this] {
            std::lock_guard lock(FMutex);
            FWoken = true;
            FWake.notify_one();
        });
    }
    ~EventLoop() { SetSynchronizeWakeHook(nullptr); }

    // Serves Synchronize until done() holds or the bound has passed.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto deadline = Clock::now() + bound;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            {
                std::unique_lock lock(FMutex);
                FWake.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::seconds(1)),
                                 [&] { return FWoken; });
                FWoken = false;
            }
            CheckSynchronize();
        }
        return true;
    }

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FWoken = false;
};

void sendCommand(TCommThread& thread, char letter) {
    thread.SendFrame(BuildCommandFrame(letter).Pieces());
}

// A connected thread at 19200 8N1 on a fresh simulator.
struct Link {
    explicit Link(std::vector<std::string> arguments)
        : Device(TIRAVEL_DEVSIM, std::move(arguments)) {
        Thread.SetBaudRate(19200);
        Thread.SetDeviceName(Device.Path());
        Thread.OnReceive = [this](const AnsiString& block) {
            Received += block.size();
            ++Blocks;
        };
        Connected = Thread.Connect();
    }
    DevsimProcess Device;
    TCommThread Thread;
    size_t Received = 0;
    size_t Blocks = 0;
    bool Connected = false;
};

// Records of 24 bytes on the line each, so this many make a read-out of about 1 MiB.
constexpr int recordsPerMiB = 43690;

void Readout1MiB(benchmark::State& state) {
    EventLoop loop;
    Link link({"--fast", "--generate", std::to_string(recordsPerMiB)});
    if (!link.Connected) {
        state.SkipWithError("cannot connect to tiravel-devsim");
        return;
    }
    const size_t size =
        devsim::BuildReadout("TIR00001", devsim::GenerateRecords(recordsPerMiB)).size();
    size_t blocks = 0;
    for (auto _ : state) {
        link.Received = 0;
        link.Blocks = 0;
        sendCommand(link.Thread, 'D');
        if (!loop.RunUntil([&] { return link.Received >= size; }, std::chrono::seconds(120))) {
            state.SkipWithError("the read-out did not arrive");
            return;
        }
        blocks += link.Blocks;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["readout_bytes"] = static_cast<double>(size);
    state.counters["blocks_per_readout"] =
        static_cast<double>(blocks) / static_cast<double>(state.iterations());
    link.Thread.Disconnect();
}
BENCHMARK(Readout1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void IdleConnected(benchmark::State& state) {
    EventLoop loop;
    Link link({"--fast"});
    if (!link.Connected) {
        state.SkipWithError("cannot connect to tiravel-devsim");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        loop.RunUntil([&] { return Clock::now() - start >= std::chrono::seconds(10); },
                      std::chrono::seconds(11));
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpuStart;
    }
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    link.Thread.Disconnect();
}
BENCHMARK(IdleConnected)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void Paced19200(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    EventLoop loop;
    Link link({"--generate", std::to_string(records), "--baud", "19200", "--chunk", "32"});
    if (!link.Connected) {
        state.SkipWithError("cannot connect to tiravel-devsim");
        return;
    }
    const size_t size = devsim::BuildReadout("TIR00001", devsim::GenerateRecords(records)).size();
    const double lineTime = static_cast<double>(size) / 1920.0;
    double elapsed = 0;
    for (auto _ : state) {
        link.Received = 0;
        const auto start = Clock::now();
        sendCommand(link.Thread, 'D');
        if (!loop.RunUntil([&] { return link.Received >= size; }, std::chrono::seconds(120))) {
            state.SkipWithError("the read-out did not arrive");
            return;
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double excess = elapsed - lineTime;
    state.counters["readout_bytes"] = static_cast<double>(size);
    state.counters["line_time_s"] = lineTime;
    state.counters["elapsed_s"] = elapsed;
    state.counters["excess_ms"] = 1000.0 * excess;
    state.counters["within_target"] = elapsed <= lineTime * 1.02 + 0.05 ? 1 : 0;
    link.Thread.Disconnect();
}
// About 20 s of line time.
BENCHMARK(Paced19200)->Arg(1600)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
