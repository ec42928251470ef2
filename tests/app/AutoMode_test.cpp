// The automatic mode, with a short timer interval and the test playing the device on a
// pseudo-terminal: read at the first event, clear at the sixth (for "x" or "X" only, and
// only once the read-out is safely in the output file), close at the eleventh; a step
// that falls due while a read-out is still arriving waits for it.
#include "tests/app/MainFormFixture.h"

#include "protocol/CommandFrames.h"

#include <QPushButton>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int TickMs = 20;

const std::string ReadFrame = BuildCommandFrame(ReadDataLetter).Bytes();
const std::string ClearFrame = BuildCommandFrame(ClearMemoryLetter).Bytes();

class AutoModeTest : public MainFormTest {
protected:
    // The window as a scheduled job starts it: the stored port is the test's device,
    // text format with every display option.
    TMain_Form& StartAutomatic(std::vector<const char*> arguments, const std::string& output) {
        SetArguments(std::move(arguments));
        WriteHive({"\"Datendatei\"=\"" + output + "\"", R"("Datenformat"=dword:00000001)",
                   "\"Com_port\"=\"" + Device.SlavePath() + "\"",
                   R"("Anzahl_zeigen"=dword:00000001)", R"("Geraetnr_zeigen"=dword:00000001)",
                   R"("Datum_anzeigen"=dword:00000001)"});
        TMain_Form& form = MakeForm();
        form.AutoTimer().setInterval(TickMs);
        return form;
    }

    // Serves the window until the device has received count bytes; everything it has
    // received so far is kept in Received.
    bool DeviceReceives(size_t count) {
        return WaitUntil([&] {
            Received += Device.ReadAvailable();
            return Received.size() >= count;
        });
    }

    // Serves the window until the automatic mode has closed it.
    bool ModeEnds() {
        const bool ended = WaitUntil([&] {
            Received += Device.ReadAvailable();
            return !Form->AutoTimer().isActive();
        });
        Received += Device.ReadAvailable();
        return ended;
    }

    void ServeFor(std::chrono::milliseconds time) {
        WaitUntil(
            [&] {
                Received += Device.ReadAvailable();
                return false;
            },
            time);
    }

    static std::string DecodedText(const std::string& readout) {
        TRecordingSink sink;
        DecodeReadout(readout, ReadoutOptions{1, true, true, true}, sink);
        return sink.File;
    }

    void SetUp() override {
        MainFormTest::SetUp();
        MakeDeviceLineRaw();
    }

    // The settings the window finds on the line, and puts back when it lets go of it,
    // are raw: a line left echoing would send the device's last bytes back to it.
    void MakeDeviceLineRaw() {
        const int slave = open(Device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(slave, &settings), 0);
        cfmakeraw(&settings);
        EXPECT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
        close(slave);
    }

    TPseudoTerminal Device;
    std::string Received;
};

struct ArgumentCase {
    std::vector<const char*> Arguments;
    bool Clears;
};

TEST_F(AutoModeTest, timeline_readsAtFirstEvent_clearsOnlyForXorCapitalX_thenCloses) {
    const ArgumentCase cases[] = {
        {{"x"}, true},
        {{"X"}, true},
        {{"xx"}, false},
        {{"-x"}, false},
        {{"/x"}, false},
        {{"anything"}, false},
        {{"anything", "x"}, false},
    };
    const std::string readout = MakeReadout(3);
    int run = 0;
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.Arguments.front() + std::string(c.Arguments.size() > 1 ? " x" : ""));
        Received.clear();
        const std::string output = Files.File("out-" + std::to_string(++run) + ".txt");
        TMain_Form& form = StartAutomatic(c.Arguments, output);
        ASSERT_TRUE(form.AutoTimer().isActive());

        ASSERT_TRUE(DeviceReceives(ReadFrame.size()));
        EXPECT_TRUE(form.Thread().Connected());
        // The mode connects without the toggle: the caption stays as it was.
        EXPECT_EQ(ConnectButton().text(), "Connect");
        Device.Write(readout);

        ASSERT_TRUE(ModeEnds());
        EXPECT_EQ(Received, c.Clears ? ReadFrame + ClearFrame : ReadFrame);
        EXPECT_FALSE(form.Thread().Connected());
        EXPECT_FALSE(form.OutputFileOpen());
        EXPECT_EQ(ReadFileBytes(output), DecodedText(readout));
        Form.reset();
    }
}

// The test runs the timer's events itself, one by one, so each step is seen at the event
// it belongs to: connect and read at the first, the clear (for "x" only) at the sixth,
// the close at the eleventh, and nothing in between.
TEST_F(AutoModeTest, timeline_eachStepRunsAtItsOwnTimerEvent) {
    const ArgumentCase cases[] = {{{"x"}, true}, {{"anything"}, false}};
    const std::string readout = MakeReadout(3);
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.Arguments.front());
        const std::string output = Files.File(std::string("events-") + c.Arguments.front());
        TMain_Form& form = StartAutomatic(c.Arguments, output);
        form.AutoTimer().stop();
        for (int event = 1; event <= 11; ++event) {
            SCOPED_TRACE("event " + std::to_string(event));
            form.Timer1Timer();
            const std::string due = event == 1               ? ReadFrame
                                    : event == 6 && c.Clears ? ClearFrame
                                                             : std::string();
            EXPECT_EQ(due.empty() ? Device.ReadAvailable() : Device.ReadAtLeast(due.size()), due);
            const int ticksOnExit = event <= 5 ? event : event <= 10 ? event - 5 : 6;
            EXPECT_EQ(form.AutoTickCount(), ticksOnExit);
            EXPECT_EQ(form.InAutoSecondRound(), event >= 6);
            EXPECT_EQ(form.Thread().Connected(), event < 11);
            EXPECT_EQ(form.OutputFileOpen(), event < 11);
            if (event == 1) {
                Device.Write(readout);
                ASSERT_TRUE(WaitUntil([&] {
                    return !form.Readouts().Finished().empty() && !form.ReadoutInProgress();
                }));
            }
        }
        EXPECT_FALSE(form.AutoTimer().isActive());
        EXPECT_EQ(ReadFileBytes(output), DecodedText(readout));
        // A frame sent at a wrong event may still be on its way.
        ServeFor(std::chrono::milliseconds(ReadoutGapMs));
        EXPECT_EQ(Received, "");
        Form.reset();
    }
}

struct UnsafeCase {
    const char* Name;
    bool FileWritable;
    std::string Answer; // empty: the device does not answer
};

TEST_F(AutoModeTest, readoutNotSafelyStored_skipsTheClear_andStillCloses) {
    const auto announcing = [](const char* count, int records) {
        return MakeReadout(records).replace(9, 5, count);
    };
    const UnsafeCase cases[] = {
        {"device does not answer", true, ""},
        {"output file cannot be created", false, MakeReadout(2)},
        {"read-out decodes with an error", true, announcing("ABCDE", 2)},
        {"answer too short to be a read-out", true, "OK\r\n"},
        {"device stops after 10 of the 20 records it announced", true, announcing("00020", 10)},
        {"more records than announced", true, announcing("00002", 3)},
        {"count 0 with records behind it", true, announcing("00000", 20)},
        {"negative count", true, announcing("-0002", 2)},
        {"a second reader took 96 bytes", true, MakeReadout(8).erase(40, 96)},
    };
    for (const UnsafeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Received.clear();
        const std::string output = c.FileWritable ? Files.File(std::string(c.Name) + ".txt")
                                                  : Files.File("missing/out.txt");
        StartAutomatic({"x"}, output);
        // Without an output file the device is not even asked for its records.
        const std::string expected = c.FileWritable ? ReadFrame : "";
        if (c.FileWritable) {
            ASSERT_TRUE(DeviceReceives(ReadFrame.size()));
        }
        if (!c.Answer.empty())
            Device.Write(c.Answer);
        ASSERT_TRUE(ModeEnds());
        EXPECT_EQ(Received, expected);
        Form.reset();
    }
}

TEST_F(AutoModeTest, readoutStillArriving_delaysClearAndClose_untilItHasEnded) {
    const std::string output = Files.File("slow.txt");
    TMain_Form& form = StartAutomatic({"x"}, output);
    ASSERT_TRUE(DeviceReceives(ReadFrame.size()));

    // A slow device: the read-out trickles in for far longer than ten timer events, but
    // never pauses for as long as the quiet gap.
    const std::string readout = MakeReadout(40);
    const size_t piece = readout.size() / 30 + 1;
    for (size_t at = 0; at < readout.size(); at += piece) {
        Device.Write(readout.substr(at, piece));
        ServeFor(std::chrono::milliseconds(ReadoutGapMs / 6));
        ASSERT_EQ(Received, ReadFrame) << "a command was sent while the read-out was arriving";
        ASSERT_TRUE(form.AutoTimer().isActive())
            << "the window closed in the middle of the read-out";
    }

    ASSERT_TRUE(ModeEnds());
    EXPECT_EQ(Received, ReadFrame + ClearFrame);
    EXPECT_EQ(ReadFileBytes(output), DecodedText(readout));
}

TEST_F(AutoModeTest, devicePausingAcrossTheSixthEvent_isClearedOnlyAfterTheWholeReadout) {
    // A logger reading its memory page by page: a pause far longer than the quiet gap,
    // between two records, while the sixth event falls due.
    const std::string output = Files.File("pausing.txt");
    TMain_Form& form = StartAutomatic({"x"}, output);
    ASSERT_TRUE(DeviceReceives(ReadFrame.size()));
    const std::string readout = MakeReadout(20);
    const size_t pauseAt = readout.find("\r\n", readout.size() / 2) + 2;
    Device.Write(readout.substr(0, pauseAt));
    ServeFor(std::chrono::milliseconds(4 * ReadoutGapMs));
    EXPECT_EQ(Received, ReadFrame) << "the clear was sent while records were still missing";
    EXPECT_TRUE(form.ReadoutInProgress()) << "the pause was taken for the end";
    Device.Write(readout.substr(pauseAt));

    ASSERT_TRUE(ModeEnds());
    EXPECT_EQ(Received, ReadFrame + ClearFrame);
    EXPECT_EQ(ReadFileBytes(output), DecodedText(readout));
}

TEST_F(AutoModeTest, deviceThatNeverStopsTalking_stepsRunAfterTheWaitLimit_withoutClear) {
    TMain_Form& form = StartAutomatic({"x"}, Files.File("endless.txt"));
    form.SetAutoWaitLimitMs(10 * TickMs);
    ASSERT_TRUE(DeviceReceives(ReadFrame.size()));
    const std::string readout = MakeReadout(1);
    Device.Write(readout.substr(0, 20));
    const bool ended = WaitUntil([&] {
        Device.Write("more data ");
        ServeFor(std::chrono::milliseconds(ReadoutGapMs / 6));
        return !form.AutoTimer().isActive();
    });
    ASSERT_TRUE(ended);
    Received += Device.ReadAvailable();
    EXPECT_EQ(Received, ReadFrame);
    EXPECT_FALSE(form.Thread().Connected());
}

TEST_F(AutoModeTest, exitDuringTheMode_endsItAtOnce) {
    TMain_Form& form = StartAutomatic({"x"}, Files.File("exit.txt"));
    ASSERT_TRUE(DeviceReceives(ReadFrame.size()));
    Device.Write(MakeReadout(2));
    Control<QPushButton>("Exit_Button").click();
    EXPECT_FALSE(form.AutoTimer().isActive());
    EXPECT_FALSE(form.Thread().Connected());
    // Long past the sixth and eleventh events: nothing more is sent.
    ServeFor(std::chrono::milliseconds(ReadoutGapMs + 20 * TickMs));
    EXPECT_EQ(Received, ReadFrame);
}

TEST_F(AutoModeTest, connectPressedBeforeFirstEvent_firstEventOnlyReopensTheFileAndReads) {
    const std::string output = Files.File("pressed.txt");
    TMain_Form& form = StartAutomatic({"x"}, output);
    form.AutoTimer().setInterval(ReadoutGapMs);
    ConnectButton().click();
    ASSERT_TRUE(form.Thread().Connected());
    EXPECT_EQ(ConnectButton().text(), "Disconnect");
    // The file the press opened is taken away; the first event opens the name anew.
    ASSERT_TRUE(std::filesystem::remove(output));

    ASSERT_TRUE(DeviceReceives(ReadFrame.size()));
    EXPECT_TRUE(std::filesystem::exists(output));
    EXPECT_TRUE(form.Thread().Connected());
    EXPECT_EQ(ConnectButton().text(), "Disconnect");
}

} // namespace
