// The built `tiravel x` as a whole process against tiravel-devsim, side by side with
// picocom, a plain terminal program, capturing the same answer from a second simulator
// with the same memory. picocom sends the read frame itself (--initstring) and writes
// what it receives to its standard output, a file; it ends a second after the line has
// gone quiet (--exit-after).
//
//   PacedReadout     4,000 records at 19200 baud in 32-byte chunks, all readers at once:
//                    the CPU time of each process (wait4), the CPU time between the read
//                    command and the last byte of its output (/proc/PID/stat), and the
//                    time from the read command to the last byte in the output file
//                    beyond the line time
//   UnpacedReadout   the simulator with --fast, one reader after the other: bytes of the
//                    read-out over the time from the read command to the last byte in
//                    the output file (MB = 10^6 bytes); 99,999 records of 100-byte lines
//                    (10 MB) and of the simulator's own 23-byte lines (2.3 MB)
//   OutputWrites     tiravel x under strace -ff -y: write calls on the output file
//                    against the reads of the port that returned bytes (the blocks; reads
//                    that came while the window was busy reach it joined as one block,
//                    so the figure counts reads, which is the stricter count)
//
// tiravel runs two ways: "nodisplay" has no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM,
// so the tool chooses the offscreen platform itself, as a scheduled job does;
// "offscreen" has QT_QPA_PLATFORM=offscreen set, where the window is shown on the
// offscreen platform. Each run has its own settings hive (XDG_CONFIG_HOME: the port,
// the output file, text format with serial, count and date) and its own XDG_STATE_HOME.
//
// The read command is the moment the simulator logs the read frame (--log, seen through
// inotify); the last byte is the moment the output file first has the size of the whole
// expected output (inotify). Every output is compared byte for byte with what it must be
// (the decoded read-out for tiravel, the raw read-out for picocom) before any figure
// counts.
#include "bench/CpuTime.h"
#include "protocol/CommandFrames.h"
#include "protocol/ReadoutDecoder.h"
#include "registry/Formposreg.h"
#include "registry/StoredSettings.h"
#include "tests/support/DevsimProcess.h"
#include "tests/support/TestFolder.h"
#include "tools/devsim/Device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const ReadoutOptions TextWithEverything{1, true, true, true};
constexpr double LineBytesPerSecond = 19200 / 10.0;
constexpr const char* Serial = "TIR00001";
constexpr auto LookInterval = std::chrono::milliseconds(1);
constexpr auto PromptLookAhead = std::chrono::milliseconds(100);

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The first executable of that name on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// This process's environment without the variables named, with those given added.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& unset,
                                          const std::vector<std::string>& set) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        const auto named = [&](const std::string& other) {
            return other == name || other.substr(0, other.find('=')) == name;
        };
        if (std::none_of(unset.begin(), unset.end(), named) &&
            std::none_of(set.begin(), set.end(), named))
            result.push_back(variable);
    }
    result.insert(result.end(), set.begin(), set.end());
    return result;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A file opened for a child's standard streams, closed in this process when it goes.
struct OpenFile {
    OpenFile(const fs::path& path, int flags) : Fd(open(path.c_str(), flags | O_CLOEXEC, 0600)) {
        if (Fd < 0)
            throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    ~OpenFile() { close(Fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int Fd;
};

// A program run as a child of this process, standard input from /dev/null and its
// output to files. Its CPU time (all threads, user and system) can be read while it
// runs and is taken whole from wait4 when it has ended. Killed if it is still running
// when this goes.
class ChildProgram {
public:
    ChildProgram(std::vector<std::string> argv, std::vector<std::string> environment,
                 const fs::path& stdoutFile, const fs::path& stderrFile) {
        std::vector<char*> args = NullTerminated(argv);
        std::vector<char*> env = NullTerminated(environment);
        const OpenFile in("/dev/null", O_RDONLY);
        const OpenFile out(stdoutFile, O_WRONLY | O_CREAT | O_TRUNC);
        const OpenFile err(stderrFile, O_WRONLY | O_CREAT | O_TRUNC);
        FPid = fork();
        if (FPid == 0) {
            dup2(in.Fd, STDIN_FILENO);
            dup2(out.Fd, STDOUT_FILENO);
            dup2(err.Fd, STDERR_FILENO);
            execve(args[0], args.data(), env.data());
            _exit(127);
        }
        if (FPid < 0)
            throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    ~ChildProgram() {
        if (Running()) {
            kill(FPid, SIGKILL);
            Reap(0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Running() {
        if (!FEnded)
            Reap(WNOHANG);
        return !FEnded;
    }

    // User and system time so far, in clock ticks' resolution; 0 once it has ended.
    double CpuSecondsNow() const {
        std::ifstream stat("/proc/" + std::to_string(FPid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t nameEnd = text.rfind(')');
        if (nameEnd == std::string::npos)
            return 0;
        // After the name: state (field 3) ... utime (14), stime (15).
        std::istringstream fields(text.substr(nameEnd + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int number = 3; number <= 15 && fields >> field; ++number)
            if (number >= 14)
                ticks += std::stoull(field);
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    double CpuSeconds() const { return ::CpuSeconds(FUsage); }

    bool ExitedWithZero() const {
        return FEnded && WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0;
    }
    std::string HowItEnded() const {
        if (!FEnded)
            return "still running";
        if (WIFEXITED(FStatus))
            return "exit status " + std::to_string(WEXITSTATUS(FStatus));
        return "killed by signal " + std::to_string(WTERMSIG(FStatus));
    }

private:
    void Reap(int options) {
        pid_t done = 0;
        do
            done = wait4(FPid, &FStatus, options, &FUsage);
        while (done < 0 && errno == EINTR);
        if (done == FPid)
            FEnded = true;
    }

    pid_t FPid = -1;
    bool FEnded = false;
    int FStatus = 0;
    rusage FUsage{};
};

// Wakes when a file in one of the watched folders is created or written to.
class FolderWatch {
public:
    FolderWatch() : FFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (FFd < 0)
            throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    }
    ~FolderWatch() { close(FFd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void Add(const fs::path& folder) {
        if (inotify_add_watch(FFd, folder.c_str(), IN_CREATE | IN_MODIFY) < 0)
            throw std::runtime_error("inotify_add_watch " + folder.string() + ": " +
                                     std::strerror(errno));
    }

    // Returns when something happened or the timeout has passed; the events are only a
    // reason to look, so they are drained unread.
    void Wait(int timeoutMs) {
        pollfd entry{FFd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) > 0) {
            alignas(inotify_event) char buffer[16384];
            while (read(FFd, buffer, sizeof buffer) > 0) {
            }
        }
    }

private:
    int FFd;
};

enum class Tool { TiravelNoDisplay, TiravelOffscreen, Picocom };

const char* NameOf(Tool tool) {
    switch (tool) {
    case Tool::TiravelNoDisplay:
        return "nodisplay";
    case Tool::TiravelOffscreen:
        return "offscreen";
    case Tool::Picocom:
        return "picocom";
    }
    return "";
}

// Puts the settings an automatic run needs into a hive below configHome, through the
// tool's own settings store.
void StoreSettings(const fs::path& configHome, const std::string& port, const fs::path& output) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    TReadoutSettings settings;
    settings.OutputFileName = output.string();
    settings.ComPort = port;
    settings.DataFormat = TextWithEverything.DataFormat;
    settings.ShowCount = TextWithEverything.ShowCount;
    settings.ShowDeviceNumber = TextWithEverything.ShowDeviceNumber;
    settings.ShowDate = TextWithEverything.ShowDate;
    TFormPosReg store;
    SaveStoredSettings(store, settings);
    if (saved)
        setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

std::string DecodedFileOutput(const std::string& readout) {
    struct FileOnly : IReadoutSink {
        std::string File;
        void AppendToMemo(std::string_view) override {}
        void AppendToFile(std::string_view bytes) override { File.append(bytes); }
    } sink;
    DecodeReadout(readout, TextWithEverything, sink);
    return sink.File;
}

// One program reading out its own simulator, and the moments that matter: the device
// has received the read command, and the output holds the whole answer.
class Reader {
public:
    enum Line { Paced, Fast };

    Reader(Tool tool, Line line, std::vector<std::string> devsimArguments,
           const std::string& readout)
        : FTool(tool), FFolder(std::string("tiravel-tool-bench-") + NameOf(tool)),
          FDevice(TIRAVEL_DEVSIM, WithLog(std::move(devsimArguments))),
          FExpected(tool == Tool::Picocom ? readout : DecodedFileOutput(readout)),
          FReadoutBytes(readout.size()), FPaced(line == Paced) {}

    // Starts the program; a tracer (its arguments up to the program) may run it.
    void Start(FolderWatch& watch, const std::vector<std::string>& tracer = {}) {
        watch.Add(FFolder.Path());
        std::vector<std::string> argv = tracer;
        std::vector<std::string> program;
        if (FTool == Tool::Picocom) {
            program = PicocomCommand();
        } else {
            StoreSettings(FFolder.Path() / "config", FDevice.Path(), OutputFile());
            program = {TIRAVEL_EXE, "x"};
        }
        argv.insert(argv.end(), program.begin(), program.end());
        // picocom's standard output is its capture; tiravel writes its output file itself.
        // What else a program prints goes below the watched folder, where it wakes
        // nobody.
        fs::create_directories(StreamsFolder());
        const fs::path stdoutFile =
            FTool == Tool::Picocom ? OutputFile() : StreamsFolder() / "stdout.txt";
        FProgram = std::make_unique<ChildProgram>(argv, Environment(), stdoutFile,
                                                  StreamsFolder() / "stderr.txt");
    }

    // Notes the moments reached since the last look; false once the program has ended.
    bool Look() {
        const auto now = Clock::now();
        if (!FReadCommand && ReadCommandLogged())
            FReadCommand = Moment{now, FProgram->CpuSecondsNow()};
        if (FReadCommand && !FLastByte) {
            std::error_code error;
            const auto size = fs::file_size(OutputFile(), error);
            if (!error && size >= FExpected.size())
                FLastByte = Moment{now, FProgram->CpuSecondsNow()};
        }
        return FProgram->Running();
    }

    // Empty when the run did its job and its output is what it must be; else why not.
    std::string Fault() const {
        const std::string who = NameOf(FTool);
        const std::string stderrText = ReadWholeFile(StreamsFolder() / "stderr.txt");
        if (!FProgram->ExitedWithZero())
            return who + ": " + FProgram->HowItEnded() + "; " + stderrText;
        if (!FReadCommand)
            return who + ": the device never received the read command";
        const std::string output = ReadWholeFile(OutputFile());
        if (output != FExpected || !FLastByte)
            return who + ": the output (" + std::to_string(output.size()) +
                   " bytes) is not the expected one (" + std::to_string(FExpected.size()) +
                   " bytes)";
        return {};
    }

    double CpuSeconds() const { return FProgram->CpuSeconds(); }
    double ReadoutCpuSeconds() const { return FLastByte->Cpu - FReadCommand->Cpu; }
    double ReadCommandToLastByte() const { return Seconds(FLastByte->At - FReadCommand->At); }
    size_t ReadoutBytes() const { return FReadoutBytes; }
    double LineTime() const { return static_cast<double>(FReadoutBytes) / LineBytesPerSecond; }
    // Whether a moment to time is so near that the watching loop must not sleep: the
    // read command (the line time counts from it), and on a paced line the last byte
    // once the line time has nearly passed. Waking from a sleep can cost a virtual
    // machine a millisecond or more.
    bool WantsPromptLook(Clock::time_point now) const {
        if (!FReadCommand)
            return true;
        const auto lineTime =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(LineTime()));
        return FPaced && !FLastByte && now >= FReadCommand->At + lineTime - PromptLookAhead;
    }
    const fs::path& Folder() const { return FFolder.Path(); }
    fs::path OutputFile() const { return FFolder.Path() / "readout.txt"; }
    const std::string& DevicePath() const { return FDevice.Path(); }

private:
    struct Moment {
        Clock::time_point At;
        double Cpu = 0;
    };

    fs::path StreamsFolder() const { return FFolder.Path() / "streams"; }

    std::vector<std::string> WithLog(std::vector<std::string> arguments) const {
        arguments.push_back("--log");
        arguments.push_back((FFolder.Path() / "device.log").string());
        return arguments;
    }

    bool ReadCommandLogged() const {
        return ReadWholeFile(FFolder.Path() / "device.log").find(" D\n") != std::string::npos;
    }

    std::vector<std::string> PicocomCommand() const {
        const std::string picocom = FindOnPath("picocom");
        if (picocom.empty())
            throw std::runtime_error("picocom is not installed (scripts/deps installs it)");
        return {
            picocom,        "--baud",  "19200",        "--noreset",
            "--nolock",     "--quiet", "--initstring", BuildCommandFrame(ReadDataLetter).Bytes(),
            "--exit-after", "1000",    FDevice.Path()};
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> set = {"XDG_CONFIG_HOME=" + (FFolder.Path() / "config").string(),
                                        "XDG_STATE_HOME=" + (FFolder.Path() / "state").string()};
        if (FTool == Tool::TiravelOffscreen)
            set.push_back("QT_QPA_PLATFORM=offscreen");
        return ChildEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, set);
    }

    Tool FTool;
    TestFolder FFolder;
    DevsimProcess FDevice;
    std::string FExpected;
    size_t FReadoutBytes;
    bool FPaced;
    std::unique_ptr<ChildProgram> FProgram;
    std::optional<Moment> FReadCommand;
    std::optional<Moment> FLastByte;
};

// Starts every reader, then watches them all until each program has ended or the bound
// has passed. Empty when all did their job, else the first fault.
std::string RunTogether(const std::vector<Reader*>& readers, std::chrono::seconds bound,
                        const std::vector<std::string>& tracer = {}) {
    FolderWatch watch;
    for (Reader* reader : readers)
        reader->Start(watch, tracer);
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto looked = Clock::now();
        bool anyRunning = false;
        for (Reader* reader : readers)
            anyRunning = reader->Look() || anyRunning;
        if (!anyRunning)
            break;
        if (Clock::now() > deadline)
            return "a program was still running after " + std::to_string(bound.count()) + " s";
        const bool prompt = std::any_of(readers.begin(), readers.end(), [&](const Reader* r) {
            return r->WantsPromptLook(Clock::now());
        });
        if (prompt) {
            watch.Wait(0);
            continue;
        }
        watch.Wait(20);
        // A reader writing as fast as it can would wake this loop at every write and
        // compete with it; a look a millisecond at the most is enough to time it.
        std::this_thread::sleep_until(looked + LookInterval);
    }
    for (const Reader* reader : readers)
        if (std::string fault = reader->Fault(); !fault.empty())
            return fault;
    return {};
}

std::chrono::seconds BoundFor(double lineTimeSeconds) {
    // The automatic run reads a second after it starts, sends the clear command at
    // the first timer event after the read-out and closes five seconds later.
    return std::chrono::seconds(static_cast<long>(lineTimeSeconds) + 120);
}

// A case that cannot set up (a program missing, a simulator that does not start, a
// folder that cannot be made) fails with the reason instead of ending every benchmark.
template <void (*Case)(benchmark::State&)> void Guarded(benchmark::State& state) {
    try {
        Case(state);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void PacedReadout(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const std::string readout = devsim::BuildReadout(Serial, devsim::GenerateRecords(records));
    const std::vector<std::string> device = {
        "--generate", std::to_string(records), "--baud", "19200", "--chunk", "32"};
    const std::vector<Tool> tools = {Tool::TiravelNoDisplay, Tool::TiravelOffscreen, Tool::Picocom};
    for (auto _ : state) {
        std::vector<std::unique_ptr<Reader>> readers;
        std::vector<Reader*> running;
        for (Tool tool : tools) {
            readers.push_back(std::make_unique<Reader>(tool, Reader::Paced, device, readout));
            running.push_back(readers.back().get());
        }
        if (std::string fault = RunTogether(running, BoundFor(readers[0]->LineTime()));
            !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        const Reader& picocom = *readers.back();
        for (size_t i = 0; i < tools.size(); ++i) {
            const Reader& reader = *readers[i];
            const std::string name = NameOf(tools[i]);
            state.counters[name + "_cpu_s"] = reader.CpuSeconds();
            state.counters[name + "_readout_cpu_s"] = reader.ReadoutCpuSeconds();
            state.counters[name + "_excess_ms"] =
                1000.0 * (reader.ReadCommandToLastByte() - reader.LineTime());
            if (tools[i] != Tool::Picocom) {
                state.counters[name + "_x_picocom"] = reader.CpuSeconds() / picocom.CpuSeconds();
                state.counters[name + "_readout_x_picocom"] =
                    reader.ReadoutCpuSeconds() / picocom.ReadoutCpuSeconds();
            }
        }
        state.counters["records"] = records;
        state.counters["readout_bytes"] = static_cast<double>(readout.size());
        state.counters["line_time_s"] = readers[0]->LineTime();
    }
}
BENCHMARK(Guarded<PacedReadout>)
    ->Name("PacedReadout")
    ->Arg(4000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Records of the simulator's own kind with their text made textLength long.
std::vector<devsim::Record> RecordsWithText(int count, size_t textLength) {
    std::vector<devsim::Record> records = devsim::GenerateRecords(count);
    for (devsim::Record& record : records) {
        for (char c = 'a'; record.Text.size() < textLength; c = c == 'z' ? 'a' : c + 1)
            record.Text += c;
        record.Text.resize(textLength);
    }
    return records;
}

void WriteRecordsFile(const fs::path& path, const std::vector<devsim::Record>& records) {
    std::ofstream out(path, std::ios::binary);
    for (const devsim::Record& r : records) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", r.Year, r.Month, r.Day,
                      r.Hour, r.Minute, r.Second);
        out << stamp << r.Channel << ' ' << r.Text << '\n';
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Args: records, length of a record's text (0: the simulator's own, 13 characters).
void UnpacedReadout(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto textLength = static_cast<size_t>(state.range(1));
    const std::vector<devsim::Record> records =
        textLength == 0 ? devsim::GenerateRecords(count) : RecordsWithText(count, textLength);
    const std::string readout = devsim::BuildReadout(Serial, records);
    TestFolder folder("tiravel-tool-bench-records");
    const std::string recordsFile = folder.File("records.txt");
    WriteRecordsFile(recordsFile, records);
    const std::vector<std::string> device = {"--records", recordsFile, "--fast"};
    for (auto _ : state) {
        double picocomRate = 0;
        for (Tool tool : {Tool::Picocom, Tool::TiravelOffscreen, Tool::TiravelNoDisplay}) {
            Reader reader(tool, Reader::Fast, device, readout);
            if (std::string fault = RunTogether({&reader}, BoundFor(0)); !fault.empty()) {
                state.SkipWithError(fault.c_str());
                return;
            }
            const double rate =
                static_cast<double>(readout.size()) / 1e6 / reader.ReadCommandToLastByte();
            const std::string name = NameOf(tool);
            state.counters[name + "_MBps"] = rate;
            state.counters[name + "_cpu_s"] = reader.CpuSeconds();
            if (tool == Tool::Picocom)
                picocomRate = rate;
            else
                state.counters[name + "_of_picocom"] = rate / picocomRate;
        }
    }
    state.counters["records"] = count;
    state.counters["readout_MB"] = static_cast<double>(readout.size()) / 1e6;
}
BENCHMARK(Guarded<UnpacedReadout>)
    ->Name("UnpacedReadout")
    ->Args({99999, 90})
    ->Args({99999, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

struct TracedCalls {
    size_t OutputWrites = 0;
    size_t BlocksRead = 0;
    size_t BytesRead = 0;
};

// Counts, over every thread's trace, the writes on the output file and the reads of
// the port that returned bytes.
TracedCalls CountTracedCalls(const fs::path& traceFolder, const fs::path& output,
                             const fs::path& port) {
    static const std::regex call(R"(^(\w+)\(\d+<([^>]*)>.*\)\s+=\s+(-?\d+))");
    const std::string outputPath = fs::weakly_canonical(output).string();
    const std::string portPath = fs::weakly_canonical(port).string();
    TracedCalls counted;
    for (const auto& entry : fs::directory_iterator(traceFolder)) {
        std::ifstream trace(entry.path());
        for (std::string line; std::getline(trace, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, call))
                continue;
            const std::string name = m[1];
            const long result = std::stol(m[3]);
            if (m[2] == outputPath && name.rfind("write", 0) == 0)
                ++counted.OutputWrites;
            else if (m[2] == portPath && name.rfind("read", 0) == 0 && result > 0) {
                ++counted.BlocksRead;
                counted.BytesRead += static_cast<size_t>(result);
            }
        }
    }
    return counted;
}

void OutputWrites(benchmark::State& state) {
    const std::string strace = FindOnPath("strace");
    if (strace.empty()) {
        state.SkipWithError("strace is not installed (scripts/deps installs it)");
        return;
    }
    const int records = static_cast<int>(state.range(0));
    const std::string readout = devsim::BuildReadout(Serial, devsim::GenerateRecords(records));
    for (auto _ : state) {
        Reader reader(Tool::TiravelOffscreen, Reader::Fast,
                      {"--generate", std::to_string(records), "--fast"}, readout);
        const fs::path traces = reader.Folder() / "trace";
        fs::create_directories(traces);
        const std::vector<std::string> tracer = {
            strace, "-ff",
            "-y",   "-qq",
            "-s",   "0",
            "-e",   "signal=none",
            "-e",   "trace=read,readv,write,writev,pwrite64,pwritev,pwritev2",
            "-o",   (traces / "trace").string()};
        if (std::string fault = RunTogether({&reader}, BoundFor(0), tracer); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        const TracedCalls calls =
            CountTracedCalls(traces, reader.OutputFile(), reader.DevicePath());
        if (calls.BlocksRead == 0 || calls.BytesRead < readout.size()) {
            state.SkipWithError("the trace does not show the read-out coming off the port");
            return;
        }
        state.counters["output_writes"] = static_cast<double>(calls.OutputWrites);
        state.counters["blocks"] = static_cast<double>(calls.BlocksRead);
        state.counters["writes_per_block"] =
            static_cast<double>(calls.OutputWrites) / static_cast<double>(calls.BlocksRead);
        state.counters["bytes_per_block"] =
            static_cast<double>(calls.BytesRead) / static_cast<double>(calls.BlocksRead);
        state.counters["writes_per_record"] =
            static_cast<double>(calls.OutputWrites) / static_cast<double>(records);
    }
    state.counters["records"] = records;
}
BENCHMARK(Guarded<OutputWrites>)
    ->Name("OutputWrites")
    ->Arg(20000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
