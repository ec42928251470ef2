// tiravel-devsim: a data-collecting device on a pseudo-terminal (or a serial port), to
// test the tool against when no device is attached.
#include "Device.h"
#include "TiravelVersion.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char usage[] = R"(usage: tiravel-devsim [options]

Simulates the data-collecting device. Without --port it opens a pseudo-terminal and
prints the path of its slave side (the device the tool connects to) as the first line
of standard output; with --port it opens that serial device and prints its path.

The device answers two command frames (STX, eight blanks, letter, CR, check character,
ETX): D sends its memory as a read-out, E erases the memory and answers "OK" CR LF.
A frame with a wrong check character or an unknown letter is logged and ignored; bytes
outside a frame are skipped.

The read-out: STX, the 8-character serial number, the 5-digit record count and the
first record, CR LF; one record a line, CR LF; then "END" CR LF. A record is six bytes
of date and time (year - 2000, month, day, hour, minute, second, each + 16), the
channel digit, the data text and a check byte.

Options:
  --records FILE      records, one a line: YYYY-MM-DD hh:mm:ss channel text
                      (channel 0..9; blank lines and lines starting with # are skipped)
  --generate N        N generated records instead (a minute apart from 2026-01-01)
  --serial TEXT       the 8-character serial number (default TIR00001)
  --baud N            line rate the output is paced at, N/10 bytes a second (8N1;
                      default 19200); with --port also the port's rate
  --chunk N           bytes written at a time, like a USB adapter (default 32)
  --fast              write as fast as the reader takes it, without pacing
  --answer-delay-ms N wait N ms after a command before answering (default 0)
  --log FILE          append one line per frame received: UTC time, then the letter
                      (e.g. "2026-12-20T01:02:03.456 D"), "rejected REASON HEX" for a
                      rejected frame, "skipped HEX" for bytes outside a frame
  --port PATH         use this serial device instead of a pseudo-terminal
  --exit-on-stdin-eof also exit when standard input reaches its end
  --help              this text
  --version           the version

It runs until SIGTERM or SIGINT (or the end of standard input with
--exit-on-stdin-eof). A pseudo-terminal stays open while the tool closes and reopens
its side; output sent while no one has the device open is lost, as on a real line.
)";

struct Options {
    std::string RecordsFile;
    int Generate = -1;
    std::string Serial = "TIR00001";
    long Baud = 19200;
    size_t Chunk = 32;
    bool Fast = false;
    long AnswerDelayMs = 0;
    std::string LogFile;
    std::string Port;
    bool ExitOnStdinEof = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tiravel-devsim: %s\n", message.c_str());
    std::exit(2);
}

long numberArgument(const std::string& option, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        fail(option + " needs a number from " + std::to_string(low) + " to " +
             std::to_string(high));
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                fail(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (option == "--version") {
            std::printf("tiravel-devsim %s\n", TiravelVersion);
            std::exit(0);
        } else if (option == "--records") {
            options.RecordsFile = value();
        } else if (option == "--generate") {
            options.Generate =
                static_cast<int>(numberArgument(option, value(), 0, devsim::MaxRecords));
        } else if (option == "--serial") {
            options.Serial = value();
        } else if (option == "--baud") {
            options.Baud = numberArgument(option, value(), 50, 4000000);
        } else if (option == "--chunk") {
            options.Chunk = static_cast<size_t>(numberArgument(option, value(), 1, 65536));
        } else if (option == "--fast") {
            options.Fast = true;
        } else if (option == "--answer-delay-ms") {
            options.AnswerDelayMs = numberArgument(option, value(), 0, 3600000);
        } else if (option == "--log") {
            options.LogFile = value();
        } else if (option == "--port") {
            options.Port = value();
        } else if (option == "--exit-on-stdin-eof") {
            options.ExitOnStdinEof = true;
        } else {
            fail("unknown option " + option + " (see --help)");
        }
    }
    if (options.Serial.size() != devsim::SerialLength)
        fail("--serial needs exactly 8 characters");
    if (!options.RecordsFile.empty() && options.Generate >= 0)
        fail("--records and --generate exclude each other");
    return options;
}

std::vector<devsim::Record> loadRecords(const Options& options) {
    if (options.Generate >= 0)
        return devsim::GenerateRecords(options.Generate);
    std::vector<devsim::Record> records;
    if (options.RecordsFile.empty())
        return records;
    std::ifstream in(options.RecordsFile, std::ios::binary);
    if (!in)
        fail("cannot read " + options.RecordsFile);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string error;
        std::optional<devsim::Record> record = devsim::ParseRecordLine(line, error);
        if (!record)
            fail(options.RecordsFile + ":" + std::to_string(number) + ": " + error);
        records.push_back(*record);
    }
    if (records.size() > static_cast<size_t>(devsim::MaxRecords))
        fail("more than 99999 records");
    return records;
}

speed_t speedOf(long baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

void makeRaw(int fd, long baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (speedOf(baud) != B0)
        cfsetspeed(&tio, speedOf(baud));
    tcsetattr(fd, TCSANOW, &tio);
}

// The device side: the master of a new pseudo-terminal, or the given serial port.
int openDevice(const Options& options, std::string& path) {
    if (!options.Port.empty()) {
        const int fd = ::open(options.Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fail("cannot open " + options.Port + ": " + std::strerror(errno));
        makeRaw(fd, options.Baud);
        path = options.Port;
        return fd;
    }
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
        fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    const char* slave = ptsname(fd);
    if (!slave)
        fail("the pseudo-terminal has no slave name");
    path = slave;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    makeRaw(fd, options.Baud);
    return fd;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

void installSignalHandlers() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail("cannot make a pipe");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

class FrameLog {
public:
    explicit FrameLog(const std::string& path) {
        if (path.empty())
            return;
        FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (FFd < 0)
            fail("cannot write " + path + ": " + std::strerror(errno));
    }
    ~FrameLog() {
        if (FFd >= 0)
            ::close(FFd);
    }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    void Write(const devsim::FrameScanner::Event& event) {
        std::string line = timestamp() + " ";
        switch (event.What) {
        case devsim::FrameScanner::Event::Command:
            line += event.Letter;
            break;
        case devsim::FrameScanner::Event::Rejected:
            line += "rejected " + event.Reason + " " + devsim::HexBytes(event.Bytes);
            std::fprintf(stderr, "tiravel-devsim: frame rejected (%s): %s\n", event.Reason.c_str(),
                         devsim::HexBytes(event.Bytes).c_str());
            break;
        case devsim::FrameScanner::Event::Skipped:
            line += "skipped " + devsim::HexBytes(event.Bytes);
            break;
        }
        line += "\n";
        if (FFd >= 0) {
            const ssize_t ignored = ::write(FFd, line.data(), line.size());
            (void)ignored;
        }
    }

private:
    static std::string timestamp() {
        const auto now = std::chrono::system_clock::now();
        const time_t seconds = std::chrono::system_clock::to_time_t(now);
        const long millis = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000);
        std::tm t{};
        gmtime_r(&seconds, &t);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
        return text;
    }

    int FFd = -1;
};

// The line towards the tool: answers go out one after the other, each paced from the
// moment it may start (its answer delay over, the previous answer sent). A chunk is
// written once its last byte would have arrived on a real line.
class Transmitter {
public:
    explicit Transmitter(const Options& options)
        : FBytesPerSecond(static_cast<double>(options.Baud) / 10.0), FChunk(options.Chunk),
          FFast(options.Fast), FDelay(std::chrono::milliseconds(options.AnswerDelayMs)) {}

    void Queue(std::string bytes) { FAnswers.push_back({std::move(bytes), Clock::now() + FDelay}); }

    bool Idle() const { return FAnswers.empty(); }

    // Writes what is due. When the line is gone (nobody has the slave side open) the
    // answer being sent is dropped.
    void Send(int fd) {
        while (!FAnswers.empty()) {
            Answer& answer = FAnswers.front();
            const auto now = Clock::now();
            if (!FStarted) {
                if (now < answer.NotBefore)
                    return;
                FStart = std::max(answer.NotBefore, FLineFree);
                FStarted = true;
            }
            const size_t allowed = allowedBytes(answer, now);
            while (answer.Sent < allowed) {
                const ssize_t n =
                    ::write(fd, answer.Bytes.data() + answer.Sent, allowed - answer.Sent);
                if (n > 0) {
                    answer.Sent += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN)
                    return;
                // The slave side is closed: what is on the line now is lost.
                answer.Sent = answer.Bytes.size();
                break;
            }
            if (answer.Sent < answer.Bytes.size())
                return;
            FLineFree = FFast ? Clock::now() : lineTimeOf(answer, answer.Bytes.size());
            FAnswers.pop_front();
            FStarted = false;
        }
    }

    // Milliseconds until the next write is due; -1 when nothing waits for a time (no
    // answer, or one that waits only for the device to take bytes).
    int MillisecondsUntilDue() const {
        if (FAnswers.empty() || WantsWritable())
            return -1;
        const Answer& answer = FAnswers.front();
        const Clock::time_point due =
            !FStarted ? answer.NotBefore
                      : lineTimeOf(answer, std::min(answer.Bytes.size(),
                                                    (answer.Sent / FChunk + 1) * FChunk));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

    // Whether a write is due and only waits for the device to take bytes.
    bool WantsWritable() const {
        return !FAnswers.empty() && FStarted &&
               allowedBytes(FAnswers.front(), Clock::now()) > FAnswers.front().Sent;
    }

private:
    struct Answer {
        std::string Bytes;
        Clock::time_point NotBefore;
        size_t Sent = 0;
    };

    Clock::time_point lineTimeOf(const Answer&, size_t bytes) const {
        return FStart + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(bytes / FBytesPerSecond));
    }

    size_t allowedBytes(const Answer& answer, Clock::time_point now) const {
        if (FFast)
            return answer.Bytes.size();
        const double elapsed = std::chrono::duration<double>(now - FStart).count();
        const auto onLine = static_cast<size_t>(std::max(0.0, elapsed * FBytesPerSecond));
        if (onLine >= answer.Bytes.size())
            return answer.Bytes.size();
        return onLine / FChunk * FChunk;
    }

    double FBytesPerSecond;
    size_t FChunk;
    bool FFast;
    Clock::duration FDelay;
    std::deque<Answer> FAnswers;
    bool FStarted = false;
    Clock::time_point FStart;
    Clock::time_point FLineFree;
};

class Device {
public:
    Device(const Options& options, std::vector<devsim::Record> records)
        : FSerial(options.Serial), FRecords(std::move(records)), FLog(options.LogFile),
          FLine(options) {}

    void Receive(const std::string& bytes) {
        for (const devsim::FrameScanner::Event& event : FScanner.Feed(bytes)) {
            FLog.Write(event);
            if (event.What != devsim::FrameScanner::Event::Command)
                continue;
            if (event.Letter == 'D') {
                FLine.Queue(devsim::BuildReadout(FSerial, FRecords));
            } else {
                FRecords.clear();
                FLine.Queue(devsim::ClearAcknowledgement);
            }
        }
    }

    Transmitter& Line() { return FLine; }

private:
    std::string FSerial;
    std::vector<devsim::Record> FRecords;
    devsim::FrameScanner FScanner;
    FrameLog FLog;
    Transmitter FLine;
};

// How long to wait while nobody has the slave side open (the master then reports a
// hang-up at once, so polling it would spin).
constexpr int hangUpRetryMs = 10;

int run(const Options& options, std::vector<devsim::Record> records, int fd) {
    Device device(options, std::move(records));
    bool hungUp = false;
    for (;;) {
        std::vector<pollfd> fds = {{signalPipe[0], POLLIN, 0}};
        if (options.ExitOnStdinEof)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        const size_t deviceIndex = fds.size();
        if (!hungUp) {
            const short events = device.Line().WantsWritable() ? POLLIN | POLLOUT : POLLIN;
            fds.push_back({fd, events, 0});
        }
        int timeout = device.Line().MillisecondsUntilDue();
        if (hungUp)
            timeout = timeout < 0 ? hangUpRetryMs : std::min(timeout, hangUpRetryMs);
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            fail(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents)
            return 0;
        if (options.ExitOnStdinEof && fds[1].revents) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return 0;
        }
        hungUp = false;
        if (fds.size() > deviceIndex) {
            const short revents = fds[deviceIndex].revents;
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    device.Receive(std::string(buffer, static_cast<size_t>(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    hungUp = true;
            }
        }
        device.Line().Send(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    std::vector<devsim::Record> records = loadRecords(options);
    installSignalHandlers();
    std::string path;
    const int fd = openDevice(options, path);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    const int status = run(options, std::move(records), fd);
    ::close(fd);
    return status;
}
