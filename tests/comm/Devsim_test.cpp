// The simulated device's frame scanner, record file lines and read-out layout; and
// tiravel-devsim itself on a pseudo-terminal: its pauses, stop and count, and what a
// reader that opens the device late receives.
#include "protocol/CommandFrames.h"
#include "tests/support/DevsimProcess.h"
#include "tools/devsim/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using devsim::FrameScanner;
using Kind = FrameScanner::Event::Kind;

std::string frame(char letter) {
    return BuildCommandFrame(letter).Bytes();
}

std::string describe(const std::vector<FrameScanner::Event>& events) {
    std::string text;
    for (const FrameScanner::Event& e : events) {
        if (e.What == Kind::Command)
            text += std::string("cmd:") + e.Letter + " ";
        else if (e.What == Kind::Rejected)
            text += "rej:" + e.Reason + "/" + std::to_string(e.Bytes.size()) + " ";
        else
            text += "skip:" + std::to_string(e.Bytes.size()) + " ";
    }
    return text;
}

TEST(FrameScannerTest, picksFramesOutOfTheStream) {
    std::string badCheck = frame('D');
    badCheck[11] ^= 1;
    std::string unknown = frame('D');
    unknown[9] = 'Q';
    unknown[11] = CheckCharacter(unknown.substr(1, 10));
    std::string brokenLayout = frame('E');
    brokenLayout[3] = 'x';
    const std::pair<std::string, std::string> cases[] = {
        {frame('D'), "cmd:D "},
        {frame('E') + frame('D'), "cmd:E cmd:D "},
        {"ab" + frame('D') + "\r\n", "skip:2 cmd:D skip:2 "},
        {badCheck + frame('E'), "rej:bad-check/13 cmd:E "},
        {unknown, "rej:unknown-letter/13 "},
        {brokenLayout, "rej:malformed/13 "},
        // A stray STX: the frame that follows it is still found.
        {std::string(1, STX) + "zz" + frame('D'), "rej:malformed/3 cmd:D "},
        {frame('D').substr(0, 12), ""},
    };
    for (const auto& [bytes, expected] : cases) {
        FrameScanner scanner;
        EXPECT_EQ(describe(scanner.Feed(bytes)), expected) << devsim::HexBytes(bytes);
    }
}

TEST(FrameScannerTest, framesSplitAnywhereAreJoined) {
    const std::string stream = frame('D') + frame('E');
    for (size_t split = 1; split < stream.size(); ++split) {
        FrameScanner scanner;
        std::string text = describe(scanner.Feed(stream.substr(0, split)));
        text += describe(scanner.Feed(stream.substr(split)));
        EXPECT_EQ(text, "cmd:D cmd:E ") << split;
    }
}

TEST(RecordLineTest, parsesTheRecordFileFormat) {
    std::string error;
    const auto record = devsim::ParseRecordLine("2008-12-05 14:19:32 3 T=21.5C  H=40%", error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->Year, 2008);
    EXPECT_EQ(record->Month, 12);
    EXPECT_EQ(record->Day, 5);
    EXPECT_EQ(record->Hour, 14);
    EXPECT_EQ(record->Minute, 19);
    EXPECT_EQ(record->Second, 32);
    EXPECT_EQ(record->Channel, '3');
    EXPECT_EQ(record->Text, "T=21.5C  H=40%");
    const auto noText = devsim::ParseRecordLine("2026-01-01 00:00:00 0", error);
    ASSERT_TRUE(noText) << error;
    EXPECT_EQ(noText->Text, "");

    const std::vector<std::string> badLines = {
        "2008-12-05 14:19:32",     "2008-12-05 14:19:32 x text",
        "2008-13-05 14:19:32 1 t", "2008-02-30 14:19:32 1 t",
        "1999-12-05 14:19:32 1 t", "2008-12-05 24:00:00 1 t",
        "2008-12-5 14:19:32 1 t",  "2008-12-05 14:19:32 12 t",
        "2008-12-05T14:19:32 1 t", "2008-12-05 14:19:32 1 " + std::string(193, 'x')};
    for (const std::string& bad : badLines) {
        EXPECT_FALSE(devsim::ParseRecordLine(bad, error)) << bad;
    }
}

TEST(ReadoutTest, layoutOfHeaderRecordsAndLastLine) {
    const devsim::Record first{2008, 12, 5, 14, 19, 32, '3', "ABC"};
    const devsim::Record second{2026, 1, 2, 3, 4, 5, '0', ""};
    const std::string r1 = "\x18\x1C\x15\x1E\x23\x30"
                           "3ABC";
    const std::string r2 = "\x2A\x11\x12\x13\x14\x15"
                           "0";
    EXPECT_EQ(devsim::RecordBytes(first), r1 + devsim::RecordCheckByte(r1));
    EXPECT_EQ(devsim::BuildReadout("SN123456", {first, second}),
              "\x02SN12345600002" + r1 + devsim::RecordCheckByte(r1) + "\r\n" + r2 +
                  devsim::RecordCheckByte(r2) + "\r\nEND\r\n");
    EXPECT_EQ(devsim::BuildReadout("SN123456", {}), "\x02SN12345600000\r\nEND\r\n");
    for (const std::string& bytes : {r1, r2, std::string(200, '\x7f'), std::string(3, '\xff')}) {
        const char check = devsim::RecordCheckByte(bytes);
        EXPECT_TRUE(check != '\r' && check != '\n' && check != '\0');
    }
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The device opened the way a terminal program opens it, without the tool's own
// clean-up on open; every byte is stamped with the time it was read.
class Reader {
public:
    explicit Reader(const std::string& path) { Open(path); }
    ~Reader() { Close(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Open(const std::string& path) {
        FFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(FFd, 0) << path;
        termios tio{};
        ASSERT_EQ(tcgetattr(FFd, &tio), 0);
        cfmakeraw(&tio);
        ASSERT_EQ(tcsetattr(FFd, TCSANOW, &tio), 0);
    }
    void Close() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    void Command(char letter) {
        const std::string frame = BuildCommandFrame(letter).Bytes();
        ASSERT_EQ(::write(FFd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Reads until `count` bytes have arrived in all, then for `quiet` more, so that bytes
    // beyond the count show too; gives up after 30 s.
    void ReadUntil(size_t count, milliseconds quiet = milliseconds(300)) {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        auto end = giveUp;
        while (Clock::now() < end) {
            if (FReceived.size() >= count && end == giveUp)
                end = Clock::now() + quiet;
            pollfd entry{FFd, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            FReceived.append(buffer, static_cast<size_t>(n));
            FArrivals.push_back({FReceived.size(), Clock::now()});
        }
    }

    const std::string& Received() const { return FReceived; }

    // The time from the arrival of byte `first` to that of byte `last` (from 1).
    milliseconds Between(size_t first, size_t last) const {
        return std::chrono::duration_cast<milliseconds>(arrivalOf(last) - arrivalOf(first));
    }

private:
    Clock::time_point arrivalOf(size_t n) const {
        for (const auto& [receivedBy, at] : FArrivals)
            if (receivedBy >= n)
                return at;
        ADD_FAILURE() << "byte " << n << " never arrived";
        return Clock::now();
    }

    int FFd = -1;
    std::string FReceived;
    std::vector<std::pair<size_t, Clock::time_point>> FArrivals;
};

constexpr int PauseMs = 500;
// A pause of PauseMs shows as at least this gap: the bytes before it may be read late.
constexpr milliseconds PauseSeen(400);

const std::string Serial = "TIR00001";
const std::string Readout = devsim::BuildReadout(Serial, devsim::GenerateRecords(5));

// Bytes from the start of the read-out to the end of line `line`.
size_t endOfLine(size_t line) {
    size_t end = 0;
    for (size_t i = 0; i < line; ++i)
        end = Readout.find("\r\n", end) + 2;
    return end;
}

std::string withCount(const std::string& count) {
    return Readout.substr(0, 9) + count + Readout.substr(14);
}

std::string pause(size_t after) {
    return std::to_string(after) + ":" + std::to_string(PauseMs);
}

TEST(DevsimProcessTest, pausesStopAndAnnouncedCount_sendTheseBytesWithTheseGaps) {
    ASSERT_EQ(Readout.size(), 139u); // line 1 of 38 bytes, four records of 24, "END"
    struct Case {
        std::vector<std::string> Options;
        std::string Expected;
        std::vector<size_t> GapsAfter; // bytes, from 1
    };
    const Case cases[] = {
        // Inside line 1 before and after the count, between records, inside a record,
        // inside the last line.
        {{"--pause-after-byte", pause(9)}, Readout, {9}},
        {{"--pause-after-byte", pause(14)}, Readout, {14}},
        {{"--pause-after-line", pause(1)}, Readout, {endOfLine(1)}},
        {{"--pause-after-byte", pause(endOfLine(2) + 10)}, Readout, {endOfLine(2) + 10}},
        {{"--pause-after-byte", pause(Readout.size() - 3)}, Readout, {Readout.size() - 3}},
        {{"--pause-after-line", pause(3), "--pause-after-byte", pause(5)},
         Readout,
         {5, endOfLine(3)}},
        // Paced in chunks of 32: the pause cuts the chunk it falls in.
        {{"--baud", "19200", "--chunk", "32", "--pause-after-line", pause(2)},
         Readout,
         {endOfLine(2)}},
        // Beyond the read-out, or after its last byte: no pause, nothing else changes.
        {{"--pause-after-line", pause(9), "--pause-after-byte", pause(Readout.size())},
         Readout,
         {}},
        {{"--stop-after-line", "2"}, Readout.substr(0, endOfLine(2)), {}},
        {{"--stop-after-line", "0"}, "", {}},
        {{"--stop-after-line", "3", "--pause-after-line", pause(3)},
         Readout.substr(0, endOfLine(3)),
         {}},
        {{"--announce", "3"}, withCount("00003"), {}},
        {{"--announce", "20"}, withCount("00020"), {}},
        {{"--announce-text", "-0001"}, withCount("-0001"), {}},
        {{"--announce-text", " 1x  "}, withCount(" 1x  "), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.Options;
        if (std::find(options.begin(), options.end(), "--baud") == options.end())
            options.push_back("--fast");
        options.insert(options.end(), {"--generate", "5", "--serial", Serial});
        std::string description;
        for (const std::string& option : options)
            description += option + " ";
        SCOPED_TRACE(description);

        DevsimProcess device(TIRAVEL_DEVSIM, options);
        Reader reader(device.Path());
        // The clear is answered after the read-out, whatever part of it is sent: the rest
        // of a stopped one would show before the "OK".
        reader.Command('D');
        reader.Command('E');
        const std::string expected = c.Expected + devsim::ClearAcknowledgement;
        reader.ReadUntil(expected.size());
        EXPECT_EQ(devsim::HexBytes(reader.Received()), devsim::HexBytes(expected));
        for (size_t after : c.GapsAfter)
            EXPECT_GE(reader.Between(after, after + 1), PauseSeen) << "after byte " << after;
    }
}

TEST(DevsimProcessTest, afterAPause_thePacingGoesOnAsAtTheStart) {
    // 20 records: 461 bytes after line 1, 240 ms at 1920 bytes a second.
    const std::string readout = devsim::BuildReadout(Serial, devsim::GenerateRecords(20));
    const size_t pauseAt = readout.find("\r\n") + 2;
    DevsimProcess device(TIRAVEL_DEVSIM, {"--generate", "20", "--baud", "19200", "--chunk", "32",
                                          "--pause-after-line", "1:" + std::to_string(PauseMs)});
    Reader reader(device.Path());
    reader.Command('D');
    reader.ReadUntil(readout.size());
    ASSERT_EQ(reader.Received(), readout);
    EXPECT_GE(reader.Between(pauseAt, pauseAt + 1), PauseSeen);
    // Not all at once when the pause is over.
    EXPECT_GE(reader.Between(pauseAt + 1, readout.size()), milliseconds(150));
}

// What the reader does before it closes the device; it opens it again 300 ms later.
struct LateReader {
    const char* What;
    std::vector<std::string> Options;
    size_t ReadBeforeClosing;
    milliseconds WaitBeforeClosing;
};

TEST(DevsimProcessTest, aReaderOpeningAfterTheDeviceAnswered_receivesNothingStale) {
    const LateReader cases[] = {
        {"the answer falls due while no one has the device open",
         {"--fast", "--generate", "5", "--answer-delay-ms", "100"},
         0,
         milliseconds(0)},
        {"the reader closes while the answer is being sent",
         {"--generate", "300"}, // paced: 3.8 s of read-out
         100,
         milliseconds(0)},
        {"the reader closes without reading the answer",
         {"--fast", "--generate", "5"},
         0,
         milliseconds(300)},
    };
    for (const LateReader& c : cases) {
        SCOPED_TRACE(c.What);
        DevsimProcess device(TIRAVEL_DEVSIM, c.Options);
        Reader reader(device.Path());
        reader.Command('D');
        if (c.ReadBeforeClosing > 0)
            reader.ReadUntil(c.ReadBeforeClosing, milliseconds(0));
        std::this_thread::sleep_for(c.WaitBeforeClosing);
        reader.Close();
        std::this_thread::sleep_for(milliseconds(300));

        Reader late(device.Path());
        late.ReadUntil(0);
        EXPECT_TRUE(late.Received().empty()) << late.Received().size() << " stale bytes, first "
                                             << devsim::HexBytes(late.Received().substr(0, 16));
        // The device still answers, and nothing of the old answer comes first.
        late.Command('E');
        late.ReadUntil(devsim::ClearAcknowledgement.size());
        EXPECT_EQ(late.Received(), devsim::ClearAcknowledgement);
    }
}

} // namespace
