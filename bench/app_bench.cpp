// A read-out of the device simulator (--fast: as fast as the window takes it) through
// the real main window, timed from the press of "Daten auslesen" until the memo and the
// output file hold all of it. Against it, the same window with its memo rewritten whole
// for every line (its full text read, extended and set again), whose cost grows with
// the square of the read-out: that variant runs on smaller read-outs.
//
// peak_rss_MiB is the process's peak resident size (getrusage) when the case ends, and
// peak_rss_before_MiB the same before it began; the cases run in order, the largest
// read-out of the window first.
//
// BM_WindowIdleConnected: the window shown and connected to a quiet device, its event
// loop running for 10 s with nothing arriving; the CPU time of the whole process (the
// window's thread, the serial thread and Qt's) over that time.
#include "app/Application.h"
#include "app/Main_Unit.h"
#include "bench/CpuTime.h"
#include "platform/Classes.h"
#include "platform/Params.h"
#include "platform/SysUtils.h"
#include "tests/support/DevsimProcess.h"
#include "tools/devsim/Device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

const ReadoutOptions AllOptions{1, true, true, true};
constexpr qint64 GiveUpAfterMs = 30 * 60 * 1000;

// Counts what the memo and the file receive; the memo's CR LF pairs are one line break
// (one character) in its document.
struct CountingSink : IReadoutSink {
    size_t MemoChars = 0;
    size_t FileBytes = 0;
    void AppendToMemo(std::string_view text) override {
        MemoChars += text.size();
        for (size_t at = text.find("\r\n"); at != std::string_view::npos;
             at = text.find("\r\n", at + 2))
            --MemoChars;
    }
    void AppendToFile(std::string_view bytes) override { FileBytes += bytes.size(); }
};

// The memo as it would be if every line rewrote it: its text read, the line added, the
// whole set again; a file of its own gets every line, one write each.
class RewritingSink : public IReadoutSink {
public:
    RewritingSink(QPlainTextEdit& memo, const std::string& outputFile)
        : FMemo(memo), FOutputFile(FileCreate(outputFile)) {
        if (FOutputFile == -1)
            throw std::runtime_error("cannot create " + outputFile);
    }
    ~RewritingSink() override { FileClose(FOutputFile); }
    void AppendToMemo(std::string_view text) override {
        FMemo.setPlainText(FMemo.toPlainText() +
                           QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
    void AppendToFile(std::string_view bytes) override {
        FileWrite(FOutputFile, bytes.data(), static_cast<int64_t>(bytes.size()));
    }

private:
    QPlainTextEdit& FMemo;
    int FOutputFile;
};

std::string TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tiravel-app-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The simulator with its records, a window connected to it, and what the read-out must
// give once decoded.
class Rig {
public:
    explicit Rig(int records)
        : FDevice(TIRAVEL_DEVSIM, {"--generate", std::to_string(records), "--fast"}),
          FFolder(TemporaryFolder()) {
        CountingSink expected;
        DecodeReadout(devsim::BuildReadout("TIR00001", devsim::GenerateRecords(records)),
                      AllOptions, expected);
        FExpectedFileBytes = expected.FileBytes;
        FExpectedMemoChars = expected.MemoChars;
        FForm = std::make_unique<TMain_Form>();
        FMemo = FForm->findChild<QPlainTextEdit*>("Receive_Memo");
        TReadoutSettings settings = FForm->ReadoutSettings();
        settings.OutputFileName = FFolder + "/readout.txt";
        settings.DataFormat = AllOptions.DataFormat;
        settings.ShowDeviceNumber = AllOptions.ShowDeviceNumber;
        settings.ShowCount = AllOptions.ShowCount;
        settings.ShowDate = AllOptions.ShowDate;
        FForm->SetReadoutSettings(settings);
        FCheckedFile = FForm->ReadoutSettings().OutputFileName;
        FForm->Thread().SetDeviceName(FDevice.Path());
        FForm->show();
        FForm->Connect_ButtonClick();
        if (!FForm->Thread().Connected())
            throw std::runtime_error("could not connect to the simulator");
    }

    ~Rig() {
        FForm->Close();
        FForm.reset();
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }

    void RewriteMemoForEveryLine() {
        FCheckedFile = FFolder + "/rewritten.txt";
        FRewriting = std::make_unique<RewritingSink>(*FMemo, FCheckedFile);
        FDecoder = std::make_unique<TReadoutDecoder>(*FRewriting);
        FForm->Thread().OnReceive = [this](const AnsiString& block) {
            FDecoder->Feed(block, AllOptions);
        };
    }

    void Clear() {
        FMemo->clear();
        FFileBytesBefore = fs::file_size(FCheckedFile);
        if (FDecoder)
            FDecoder->End();
    }

    // Sends the read command and serves the event loop until the memo and the file hold
    // the whole read-out.
    bool ReadOut() {
        FForm->SendReadCommand();
        QElapsedTimer clock;
        clock.start();
        while (!Complete()) {
            if (clock.elapsed() > GiveUpAfterMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    size_t ExpectedFileBytes() const { return FExpectedFileBytes; }

private:
    bool Complete() const {
        // The document counts one character more, at its end.
        const auto memoChars = static_cast<size_t>(FMemo->document()->characterCount() - 1);
        return fs::file_size(FCheckedFile) - FFileBytesBefore == FExpectedFileBytes &&
               memoChars == FExpectedMemoChars;
    }

    DevsimProcess FDevice;
    std::string FFolder;
    std::unique_ptr<TMain_Form> FForm;
    QPlainTextEdit* FMemo = nullptr;
    std::string FCheckedFile; // the file that must hold the read-out
    std::unique_ptr<RewritingSink> FRewriting;
    std::unique_ptr<TReadoutDecoder> FDecoder;
    size_t FExpectedFileBytes = 0;
    size_t FExpectedMemoChars = 0;
    uintmax_t FFileBytesBefore = 0;
};

void RunReadouts(benchmark::State& state, bool rewriteMemo) {
    const int records = static_cast<int>(state.range(0));
    state.counters["peak_rss_before_MiB"] = PeakRssMiB();
    Rig rig(records);
    if (rewriteMemo)
        rig.RewriteMemoForEveryLine();
    for (auto _ : state) {
        state.PauseTiming();
        rig.Clear();
        state.ResumeTiming();
        if (!rig.ReadOut()) {
            state.SkipWithError("the read-out did not complete");
            break;
        }
    }
    state.counters["records"] = records;
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_WindowAppendsToMemo(benchmark::State& state) {
    RunReadouts(state, false);
}
void BM_MemoRewrittenForEveryLine(benchmark::State& state) {
    RunReadouts(state, true);
}

void BM_WindowIdleConnected(benchmark::State& state) {
    Rig rig(0);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        cpu = ProcessCpuSeconds() - cpuBefore;
    }
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
}

BENCHMARK(BM_WindowAppendsToMemo)
    ->Arg(50000)
    ->Arg(4000)
    ->Arg(2000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_MemoRewrittenForEveryLine)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WindowIdleConnected)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // A hive of its own, so that no one's settings are read or changed.
    const std::string config = TemporaryFolder();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ChooseOffscreenPlatformWithoutDisplay();
    const char* programOnly[] = {argv[0]};
    SetCommandLine(1, programOnly);
    TApplication application(argc, argv);
    InstallSynchronizeWakeHook();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetSynchronizeWakeHook({});
    std::error_code ignored;
    fs::remove_all(config, ignored);
    return 0;
}
