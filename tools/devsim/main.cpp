// tiravel-devsim: a data-collecting device on a pseudo-terminal (or a serial port), to
// test the tool against when no device is attached.
#include "generated/TiravelVersion.h"
#include "tools/devsim/Device.h"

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

// The text is plain output for --help, so the defaults it quotes (TIR00001, 19200, 32) are tied to
// Options by hand: change both together.
const char Usage[] = R"(usage: tiravel-devsim [options]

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
  --pause-after-line K:MS
                      send nothing for MS ms after line K of the read-out (line 1
                      holds the serial number, the count and the first record; a
                      line ends with its CR LF); may be given more than once
  --pause-after-byte N:MS
                      send nothing for MS ms after byte N of the read-out (STX is
                      byte 1, the count is bytes 10 to 14); may be given more than
                      once
  --stop-after-line K stop the read-out for good after line K (0: none of it); the
                      rest never comes, later commands are still answered
  --announce N        put N in the count field (5 digits) whatever the records are
  --announce-text TEXT
                      put these 5 characters in the count field instead, e.g. "-0001"
  --log FILE          append one line per frame received: UTC time, then the letter
                      (e.g. "2026-12-20T01:02:03.456 D"), "rejected REASON HEX" for a
                      rejected frame, "skipped HEX" for bytes outside a frame
  --port PATH         use this serial device instead of a pseudo-terminal
  --exit-on-stdin-eof also exit when standard input reaches its end
  --help              this text
  --version           the version

The pauses, the stop and the count apply to every read-out. A pause at the end of
what is sent or beyond it has no effect, nor has a stop beyond the last line. After a
pause the pacing goes on as at the start of an answer.

It runs until SIGTERM or SIGINT (or the end of standard input with
--exit-on-stdin-eof). A pseudo-terminal stays open while the tool closes and reopens
its side. Only what is sent while someone has the device open arrives, as on a real
line: an answer due while no one has it open is dropped, so is the rest of an answer
when the last reader closes the device, and so are the bytes that reader left unread.
)";

// ParseOptions fills this once and main then passes it on as const. An empty string means the
// option was not given.
struct Options {
    std::string RecordsFile;
    // -1 means not given, because 0 is a valid request for a device with empty memory.
    int Generate = -1;
    std::string Serial = "TIR00001";
    long Baud = 19200;
    size_t Chunk = 32;
    bool Fast = false;
    long AnswerDelayMs = 0;
    std::string LogFile;
    std::string Port;
    bool ExitOnStdinEof = false;
    devsim::ReadoutQuirks Quirks;
};

// Ends the process with status 2, which tells a refused start or a failed poll from the 0 that Run
// returns. Being noreturn, it lets callers use the checked value straight after the test.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "tiravel-devsim: %s\n", message.c_str());
    std::exit(2);
}

// Accepts text only if strtol consumes all of it and the result lies in low..high, both included.
// Empty text leaves end at text, "12x" leaves end at 'x', and a number too large for long sets
// errno, which is why errno is cleared first. A failure ends the program, so callers need no error
// path.
long NumberArgument(const std::string& option, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        Fail(option + " needs a number from " + std::to_string(low) + " to " +
             std::to_string(high));
    return value;
}

// "K:MS": a pause of MS milliseconds after line or byte K.
devsim::Pause PauseArgument(const std::string& option, const char* text, long lastPosition) {
    // The first colon splits the text: "3:400" gives position 3 and 400 ms. In "3:4:5" the second
    // part is "4:5", which NumberArgument rejects at its colon. Position and length both start at
    // 1, so neither can be zero.
    const char* colon = std::strchr(text, ':');
    if (!colon)
        Fail(option + " needs POSITION:MS, e.g. 3:400");
    const std::string position(text, colon);
    const long after = NumberArgument(option + " position", position.c_str(), 1, lastPosition);
    const long ms = NumberArgument(option + " milliseconds", colon + 1, 1, 3600000);
    return {static_cast<size_t>(after), std::chrono::milliseconds(ms)};
}

// The longest read-out: line 1 and a line per further record of at most 200 bytes
// each, and the last line.
constexpr long MaxReadoutLines = devsim::MaxRecords + 1;
// 202 is a 200-byte record (6 + 1 + 192 + 1) with its CR LF. The header line has 14 more bytes,
// but the END line has just 5: 216 + 99998 * 202 + 5 = 20199817, still below the 20200000 computed
// here.
constexpr long MaxReadoutBytes = MaxReadoutLines * 202;

// Shared by --announce and --announce-text. A field already set means that one of them was
// repeated or both were given, and there is no rule for which should win, so that is an error.
// Exactly five characters keep the later bytes of the read-out at their documented positions.
void Announce(Options& options, const std::string& option, const std::string& countField) {
    if (options.Quirks.CountField)
        Fail("give one of --announce and --announce-text, once");
    if (countField.size() != 5)
        Fail(option + " needs exactly 5 characters");
    options.Quirks.CountField = countField;
}

// Reads the arguments from left to right. A repeated simple option overwrites the earlier value,
// the two pause options add to their lists, and a second count field is refused. --help and
// --version exit on the spot, before anything after them is looked at.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument and moves i past it, so the loop does not see it as an option.
        // It must be called once per option, and it takes whatever follows, even text starting
        // with "--".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Fail(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (option == "--version") {
            std::printf("tiravel-devsim %s\n", TiravelVersion);
            std::exit(0);
        } else if (option == "--records") {
            options.RecordsFile = value();
        } else if (option == "--generate") {
            options.Generate =
                static_cast<int>(NumberArgument(option, value(), 0, devsim::MaxRecords));
        } else if (option == "--serial") {
            options.Serial = value();
        } else if (option == "--baud") {
            options.Baud = NumberArgument(option, value(), 50, 4000000);
        } else if (option == "--chunk") {
            options.Chunk = static_cast<size_t>(NumberArgument(option, value(), 1, 65536));
        } else if (option == "--fast") {
            options.Fast = true;
        } else if (option == "--answer-delay-ms") {
            options.AnswerDelayMs = NumberArgument(option, value(), 0, 3600000);
        } else if (option == "--pause-after-line") {
            options.Quirks.PausesAfterLine.push_back(
                PauseArgument(option, value(), MaxReadoutLines));
        } else if (option == "--pause-after-byte") {
            options.Quirks.PausesAfterByte.push_back(
                PauseArgument(option, value(), MaxReadoutBytes));
        } else if (option == "--stop-after-line") {
            options.Quirks.StopAfterLine =
                static_cast<size_t>(NumberArgument(option, value(), 0, MaxReadoutLines));
        } else if (option == "--announce") {
            // Padded to the field's width: 42 becomes "00042". The range check keeps the number to
            // five digits, so eight bytes hold it with its terminator.
            char count[8];
            std::snprintf(count, sizeof count, "%05ld",
                          NumberArgument(option, value(), 0, devsim::MaxRecords));
            Announce(options, option, count);
        } else if (option == "--announce-text") {
            Announce(options, option, value());
        } else if (option == "--log") {
            options.LogFile = value();
        } else if (option == "--port") {
            options.Port = value();
        } else if (option == "--exit-on-stdin-eof") {
            options.ExitOnStdinEof = true;
        } else {
            Fail("unknown option " + option + " (see --help)");
        }
    }
    // These checks wait until all arguments are read, since options may come in any order.
    if (options.Serial.size() != devsim::SerialLength)
        Fail("--serial needs exactly 8 characters");
    if (!options.RecordsFile.empty() && options.Generate >= 0)
        Fail("--records and --generate exclude each other");
    return options;
}

// Returns the starting memory: generated records, those of the file, or none when neither option
// was given. The first line that cannot be parsed ends the program, so a file is loaded whole or
// not at all.
std::vector<devsim::Record> LoadRecords(const Options& options) {
    if (options.Generate >= 0)
        return devsim::GenerateRecords(options.Generate);
    std::vector<devsim::Record> records;
    if (options.RecordsFile.empty())
        return records;
    std::ifstream in(options.RecordsFile, std::ios::binary);
    if (!in)
        Fail("cannot read " + options.RecordsFile);
    std::string line;
    // number counts skipped lines too, so that an error names the line as an editor shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        // getline removes just the LF; a file with CR LF line ends would otherwise leave a CR at
        // the end of the data text, and its blank lines would not count as blank.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string error;
        std::optional<devsim::Record> record = devsim::ParseRecordLine(line, error);
        if (!record)
            Fail(options.RecordsFile + ":" + std::to_string(number) + ": " + error);
        records.push_back(*record);
    }
    if (records.size() > static_cast<size_t>(devsim::MaxRecords))
        Fail("more than 99999 records");
    return records;
}

// B0 marks a rate without a constant in this list. The --baud option accepts such rates, 250000
// for example, since the pacing works from the number itself.
speed_t SpeedOf(long baud) {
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

// Switches off echo, line editing and the translation of CR and LF, which would alter the frames
// and the read-out. If the terminal attributes cannot be read, the descriptor is left as it is.
void MakeRaw(int fd, long baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return;
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD
    // enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // With both at zero a read returns at once, whether or not bytes have come in.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // B0 must not reach cfsetspeed, as it asks the terminal to hang up; the speed then stays what
    // it was.
    if (SpeedOf(baud) != B0)
        cfsetspeed(&tio, SpeedOf(baud));
    tcsetattr(fd, TCSANOW, &tio);
}

// The device side: the master of a new pseudo-terminal, or the given serial port.
int OpenDevice(const Options& options, std::string& path) {
    if (!options.Port.empty()) {
        // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps
        // open from waiting for a carrier and later reads and writes from stalling the loop in
        // Run.
        const int fd = ::open(options.Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            Fail("cannot open " + options.Port + ": " + std::strerror(errno));
        MakeRaw(fd, options.Baud);
        path = options.Port;
        return fd;
    }
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side cannot be opened before it is unlocked, so this has to be done before main
    // prints the path.
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
        Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    const char* slave = ptsname(fd);
    if (!slave)
        Fail("the pseudo-terminal has no slave name");
    // Copied here because ptsname returns a static buffer that a later call may overwrite.
    path = slave;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Send relies on this: with a full buffer, write has to return EAGAIN instead of blocking, or
    // signals and commands would go unnoticed.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    MakeRaw(fd, options.Baud);
    return fd;
}

// Carries signals into the poll loop: OnSignal writes to [1] and Run polls [0]. A byte stays in
// the pipe until it is read, so a signal arriving between two polls is not lost.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. The result
// can be ignored: if the pipe is full, Run already has a byte to wake it.
void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

void InstallSignalHandlers() {
    // The pipe comes before the handlers, which would otherwise write to descriptor -1. It is
    // non-blocking so that a handler cannot hang on a full pipe.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("cannot make a pipe");
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A write to a closed pipe, such as standard output after its reader has gone, then fails with
    // an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

// Owns the log descriptor and closes it when destroyed, hence no copying. Without a path FFd stays
// -1, and Write still reports rejected frames on standard error.
class FrameLog {
public:
    explicit FrameLog(const std::string& path) {
        if (path.empty())
            return;
        FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (FFd < 0)
            Fail("cannot write " + path + ": " + std::strerror(errno));
    }
    ~FrameLog() {
        if (FFd >= 0)
            ::close(FFd);
    }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    void Write(const devsim::FrameScanner::Event& event) {
        std::string line = Timestamp() + " ";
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
        // The whole line goes out in one unbuffered write on an append descriptor, so a test
        // following the file sees it before the command is acted on.
        if (FFd >= 0) {
            const ssize_t ignored = ::write(FFd, line.data(), line.size());
            (void)ignored;
        }
    }

private:
    static std::string Timestamp() {
        const auto now = std::chrono::system_clock::now();
        const time_t seconds = std::chrono::system_clock::to_time_t(now);
        // Taken from the same clock reading as the seconds, so the two parts of the stamp belong
        // together even at the turn of a second.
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
// written once its last byte would have arrived on a real line. A pause in an answer
// cuts the chunk it falls in; the pacing starts afresh when the pause is over.
class Transmitter {
public:
    // With 8N1 a byte takes ten bits on the line (start, eight data, stop), so 19200 baud is 1920
    // bytes a second. The chunk size is a divisor later on and must not be 0, which ParseOptions
    // sees to.
    explicit Transmitter(const Options& options)
        : FBytesPerSecond(static_cast<double>(options.Baud) / 10.0), FChunk(options.Chunk),
          FFast(options.Fast), FDelay(std::chrono::milliseconds(options.AnswerDelayMs)) {}

    // pauses: in order of position, each inside bytes.
    void Queue(std::string bytes, std::vector<devsim::Pause> pauses = {}) {
        // The delay counts from the moment of queueing, so the delays of waiting answers overlap:
        // with 100 ms, two commands read together are both due after 100 ms, and the second then
        // waits only for the first to finish.
        FAnswers.push_back({std::move(bytes), std::move(pauses), Clock::now() + FDelay});
    }

    // Drops every answer not sent whole: no one is there to receive it.
    void Abandon() {
        FAnswers.clear();
        // Without this, the next answer would be paced from the dropped one's segment start and
        // offset.
        FStarted = false;
    }

    // Writes what is due.
    void Send(int fd) {
        while (!FAnswers.empty()) {
            Answer& answer = FAnswers.front();
            const auto now = Clock::now();
            if (!FStarted) {
                if (now < answer.NotBefore)
                    return;
                // Counts from when the answer could start, not from when the loop woke up, so that
                // late wake-ups do not slow the pacing down.
                FSegmentStart = std::max(answer.NotBefore, FLineFree);
                FSegmentFrom = 0;
                FStarted = true;
            }
            const size_t allowed = AllowedBytes(answer, now);
            while (answer.Sent < allowed) {
                const ssize_t n =
                    ::write(fd, answer.Bytes.data() + answer.Sent, allowed - answer.Sent);
                if (n > 0) {
                    answer.Sent += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                // Sent keeps the progress. WantsWritable now turns true, and Run polls for POLLOUT
                // to continue here.
                if (n < 0 && errno == EAGAIN)
                    return;
                // The line is gone: what is on it now is lost.
                answer.Sent = answer.Bytes.size();
                break;
            }
            // Either the next chunk is not due yet or a pause has been reached. In both cases the
            // next call carries on, at the time MillisecondsUntilDue gives.
            if (answer.Sent < answer.Bytes.size()) {
                StartPauseIfReached(answer);
                return;
            }
            // The scheduled end of the answer rather than the time of the last write, so a waiting
            // answer follows without a gap.
            FLineFree = FFast ? Clock::now() : LineTimeOf(answer.Bytes.size());
            FAnswers.pop_front();
            FStarted = false;
        }
    }

    // Milliseconds until the next write is due; -1 when nothing waits for a time (no
    // answer, or one that waits only for the device to take bytes).
    int MillisecondsUntilDue() const {
        // Bytes that are due but were not accepted need POLLOUT, not a timer; a timeout of 0 would
        // make Run spin until the reader catches up.
        if (FAnswers.empty() || WantsWritable())
            return -1;
        const Answer& answer = FAnswers.front();
        // Aims at the next chunk boundary, or at the segment's end if that comes first. With
        // chunks of 32 and 40 bytes sent after a partial write, (40 / 32 + 1) * 32 gives 64; with
        // a pause after byte 50 it is 50.
        const Clock::time_point due =
            !FStarted ? answer.NotBefore
                      : LineTimeOf(std::min(
                            SegmentEnd(answer),
                            FSegmentFrom + ((answer.Sent - FSegmentFrom) / FChunk + 1) * FChunk));
        // Rounded up, since waking a fraction of a millisecond early would find nothing due and
        // poll again with a timeout of 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

    // Whether a write is due and only waits for the device to take bytes.
    bool WantsWritable() const {
        return !FAnswers.empty() && FStarted &&
               AllowedBytes(FAnswers.front(), Clock::now()) > FAnswers.front().Sent;
    }

private:
    // Sent is the number of bytes written so far and does not exceed the size of Bytes. NextPause
    // indexes the first pause not yet begun, so Pauses must be in ascending order for SegmentEnd
    // to stay ahead of Sent.
    struct Answer {
        std::string Bytes;
        std::vector<devsim::Pause> Pauses;
        Clock::time_point NotBefore;
        size_t Sent = 0;
        size_t NextPause = 0;
    };

    // Where the bytes sent in one go without a pause end.
    static size_t SegmentEnd(const Answer& answer) {
        return answer.NextPause < answer.Pauses.size() ? answer.Pauses[answer.NextPause].After
                                                       : answer.Bytes.size();
    }

    void StartPauseIfReached(Answer& answer) {
        if (answer.NextPause >= answer.Pauses.size() ||
            answer.Sent != answer.Pauses[answer.NextPause].After)
            return;
        // The pause runs from the moment its last preceding byte was written. Chunks are then
        // counted from the new offset: after a pause at byte 50, chunks of 32 end at 82, 114 and
        // so on.
        FSegmentStart = Clock::now() + answer.Pauses[answer.NextPause].Length;
        FSegmentFrom = answer.Sent;
        ++answer.NextPause;
    }

    // When the first `bytes` bytes of the answer have arrived on a real line.
    Clock::time_point LineTimeOf(size_t bytes) const {
        if (FFast)
            return FSegmentStart;
        // bytes must not be below FSegmentFrom, because the difference is unsigned. At 1920 bytes
        // a second, 96 bytes into the segment gives its start plus 50 ms.
        return FSegmentStart +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                   static_cast<double>(bytes - FSegmentFrom) / FBytesPerSecond));
    }

    // Returns how far into the answer may be written by now, counted from its first byte. At 1920
    // bytes a second and chunks of 32, 38 bytes are on the line after 20 ms, so 32 are allowed;
    // after 40 ms it is 76, so 64.
    size_t AllowedBytes(const Answer& answer, Clock::time_point now) const {
        const size_t end = SegmentEnd(answer);
        // The start lies ahead during a pause. FSegmentFrom then equals Sent, so nothing is
        // written and WantsWritable stays false.
        if (now < FSegmentStart)
            return FSegmentFrom;
        if (FFast)
            return end;
        const double elapsed = std::chrono::duration<double>(now - FSegmentStart).count();
        const auto onLine = static_cast<size_t>(elapsed * FBytesPerSecond);
        // Lets the last, shorter piece of a segment go out; rounding down to whole chunks alone
        // would hold it back for good.
        if (onLine >= end - FSegmentFrom)
            return end;
        // The division drops the remainder before the multiplication, which rounds down to whole
        // chunks.
        return FSegmentFrom + onLine / FChunk * FChunk;
    }

    double FBytesPerSecond;
    size_t FChunk;
    bool FFast;
    Clock::duration FDelay;
    std::deque<Answer> FAnswers;
    bool FStarted = false;
    // The part of the front answer since its start or its last pause: when it may begin
    // and its first byte.
    Clock::time_point FSegmentStart;
    size_t FSegmentFrom = 0;
    // Starts at the clock's epoch, so the first answer is held back by its own delay alone.
    Clock::time_point FLineFree;
};

// Joins the parts: bytes go through the scanner, each event is logged, and commands queue answers
// on the line. Nothing is written to the device here; Run does that through Line().
class Device {
public:
    Device(const Options& options, std::vector<devsim::Record> records)
        : FSerial(options.Serial), FRecords(std::move(records)), FQuirks(options.Quirks),
          FLog(options.LogFile), FLine(options) {}

    // bytes may hold part of a frame or several frames, as the scanner keeps an incomplete one for
    // the next call. A read-out is built when its D is handled, so an E right behind it does not
    // change the answer already queued.
    void Receive(const std::string& bytes) {
        for (const devsim::FrameScanner::Event& event : FScanner.Feed(bytes)) {
            FLog.Write(event);
            if (event.What != devsim::FrameScanner::Event::Command)
                continue;
            if (event.Letter == 'D') {
                devsim::QuirkyReadout readout =
                    devsim::ApplyQuirks(devsim::BuildReadout(FSerial, FRecords), FQuirks);
                FLine.Queue(std::move(readout.Bytes), std::move(readout.Pauses));
            } else {
                // The memory is erased on receipt, not when the acknowledgement goes out, so it
                // stays erased even if that answer is abandoned.
                FRecords.clear();
                FLine.Queue(devsim::ClearAcknowledgement);
            }
        }
    }

    Transmitter& Line() { return FLine; }

private:
    std::string FSerial;
    std::vector<devsim::Record> FRecords;
    devsim::ReadoutQuirks FQuirks;
    devsim::FrameScanner FScanner;
    FrameLog FLog;
    Transmitter FLine;
};

// How long to wait while nobody has the slave side open (the master then reports a
// hang-up at once, so polling it would spin).
constexpr int HangUpRetryMs = 10;

// The master of a pseudo-terminal reports a hang-up while no one has the slave side open.
bool SomeoneHasItOpen(int fd) {
    // No events are requested because poll reports POLLHUP regardless, and the zero timeout makes
    // this a plain query. A failing poll counts as nobody there.
    pollfd entry{fd, 0, 0};
    return poll(&entry, 1, 0) >= 0 && !(entry.revents & POLLHUP);
}

// What was sent before the last reader closed the slave side stays in its input queue
// for the next opener; only a process holding the slave side can drop it.
void DropUnreadOutput(const std::string& slave) {
    // Opening the slave makes this process a holder of it for a moment, so it has to be closed
    // again before Run next asks whether someone has it open. Failures are just reported, as the
    // simulation can go on without the flush.
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tiravel-devsim: cannot drop the unread output, %s: %s\n",
                     slave.c_str(), std::strerror(errno));
        return;
    }
    if (tcflush(fd, TCIFLUSH) != 0)
        std::fprintf(stderr, "tiravel-devsim: cannot drop the unread output: %s\n",
                     std::strerror(errno));
    ::close(fd);
}

// Reads what the tool sent; false when nothing can be read now (a pseudo-terminal no
// one has open, a serial port with nothing to read), so polling it would spin.
bool Receive(int fd, Device& device) {
    char buffer[4096];
    // Takes up to 4096 bytes a call; what is left makes the next poll return at once. EAGAIN and
    // EINTR count as normal, while an end of file or another error makes the caller back off.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        device.Receive(std::string(buffer, static_cast<size_t>(n)));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// slave: the pseudo-terminal's slave side, empty for a serial port.
int Run(const Options& options, std::vector<devsim::Record> records, int fd,
        const std::string& slave) {
    Device device(options, std::move(records));
    // Set when the last read found nothing to read. The device is then left out of one poll, which
    // lasts at most HangUpRetryMs, and tried again in the round after.
    bool hungUp = false;
    bool readerThere = SomeoneHasItOpen(fd);
    for (;;) {
        std::vector<pollfd> fds = {{signalPipe[0], POLLIN, 0}};
        if (options.ExitOnStdinEof)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        // 1 or 2, depending on whether standard input is polled. If the device is left out, this
        // equals fds.size(), which is how the check further down knows.
        const size_t deviceIndex = fds.size();
        if (!hungUp) {
            const short events = device.Line().WantsWritable() ? POLLIN | POLLOUT : POLLIN;
            fds.push_back({fd, events, 0});
        }
        int timeout = device.Line().MillisecondsUntilDue();
        if (hungUp)
            timeout = timeout < 0 ? HangUpRetryMs : std::min(timeout, HangUpRetryMs);
        // A signal that interrupts poll leaves revents at zero, so the round passes without effect
        // and the next one finds the byte in the pipe.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            Fail(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents)
            return 0;
        // Input is read and thrown away, since unread bytes would make each poll return at once;
        // only the end of input or a read error stops the program.
        if (options.ExitOnStdinEof && fds[1].revents) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return 0;
        }
        hungUp = false;
        // Commands sent just before the reader closed are still read (and not answered).
        if (fds.size() > deviceIndex && (fds[deviceIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            hungUp = !Receive(fd, device);
        // Remembered so that the flush below happens once, when the reader leaves, and not in each
        // round while no one is there.
        const bool wasThere = readerThere;
        readerThere = SomeoneHasItOpen(fd);
        if (readerThere) {
            device.Line().Send(fd);
            continue;
        }
        device.Line().Abandon();
        if (wasThere && !slave.empty())
            DropUnreadOutput(slave);
    }
}

} // namespace

// Arguments and records are checked before a device is opened, so a bad start prints no path. The
// signal handlers are in place before the path appears, so a caller may stop the program as soon
// as it has read that line.
int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    std::vector<devsim::Record> records = LoadRecords(options);
    InstallSignalHandlers();
    std::string path;
    const int fd = OpenDevice(options, path);
    std::printf("%s\n", path.c_str());
    // Standard output is fully buffered when it is a pipe, and a script waiting for the path would
    // otherwise not get it while Run is looping.
    std::fflush(stdout);
    const int status = Run(options, std::move(records), fd, options.Port.empty() ? path : "");
    ::close(fd);
    return status;
}
