// A read-out is judged whole before the device may be erased: pauses inside the
// device's answer do not cut it, "Speicher löschen" asks unless the last read-out was
// saved whole, and no connect happens without an output file to save to.
#include "tests/app/MainFormFixture.h"

#include "protocol/CommandFrames.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>

#include <chrono>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const std::string ClearFrame = BuildCommandFrame(ClearMemoryLetter).Bytes();

void ServeEventsFor(std::chrono::milliseconds time) {
    WaitUntil([] { return false; }, time);
}

class CompletenessTest : public MainFormTest {
protected:
    std::string Expected(const std::string& readout) {
        TRecordingSink sink;
        const TReadoutSettings& s = Form->ReadoutSettings();
        DecodeReadout(readout, {s.DataFormat, s.ShowDeviceNumber, s.ShowCount, s.ShowDate}, sink);
        return sink.File;
    }

    bool ReadoutsEnded(size_t count) {
        return WaitUntil([&] {
            return Form->Readouts().Finished().size() >= count && !Form->ReadoutInProgress();
        });
    }
};

struct PauseCase {
    const char* Where;
    size_t At;        // the device pauses after this many bytes of its answer
    bool CutsReadout; // a pause before the count has arrived ends the read-out
};

TEST_F(CompletenessTest, pauseInsideTheAnswer_givesTheOutputOfTheUnbrokenAnswer) {
    const std::string readout = MakeReadout(6);
    const size_t secondBreak = readout.find("\r\n", readout.find("\r\n") + 2);
    const PauseCase cases[] = {
        {"inside line 1 before the count", 11, true},
        {"inside line 1 after the count", 16, false},
        {"between two records", secondBreak + 2, false},
        {"inside a record", secondBreak + 7, false},
        {"inside the last line", readout.size() - 1, false},
    };
    const std::chrono::milliseconds pauses[] = {std::chrono::milliseconds(ReadoutGapMs + 150),
                                                1500ms};
    for (const int format : {1, 0}) {
        for (const PauseCase& c : cases) {
            for (const auto pause : pauses) {
                SCOPED_TRACE(std::string(c.Where) + (format == 0 ? ", raw" : ", text") + ", " +
                             std::to_string(pause.count()) + " ms");
                MakeForm();
                UseOptions({format, true, true, true});
                const std::string output = Files.File("pause.txt");
                std::filesystem::remove(output);
                TPseudoTerminal device;
                ConnectTo(device.SlavePath(), output);
                Form->CommThreadReceive(readout.substr(0, c.At));
                ServeEventsFor(pause);
                Form->CommThreadReceive(readout.substr(c.At));
                ASSERT_TRUE(ReadoutsEnded(1));
                const auto& finished = Form->Readouts().Finished();
                if (c.CutsReadout) {
                    // Fails safe: neither piece counts as a whole read-out.
                    EXPECT_EQ(finished.size(), 2u);
                    for (const TFinishedReadout& piece : finished)
                        EXPECT_FALSE(piece.Complete());
                } else {
                    EXPECT_TRUE(finished.front().Complete())
                        << static_cast<int>(finished.front().WhyIncomplete());
                    EXPECT_EQ(ReadFileBytes(output), Expected(readout));
                }
                Form.reset();
            }
        }
    }
}

TEST_F(CompletenessTest, theQuietLine_isTimedFromTheLastBlock_andTheLastRecordEndsTheLongWait) {
    const std::string readout = MakeReadout(6);
    MakeForm();
    UseOptions({1, true, true, true});
    TPseudoTerminal device;
    ConnectTo(device.SlavePath(), Files.File("quiet.txt"));

    // Records still due: the long wait runs. Then the rest: the short gap ends it.
    Form->CommThreadReceive(readout.substr(0, 20));
    ServeEventsFor(std::chrono::milliseconds(ReadoutGapMs + 100));
    ASSERT_TRUE(Form->ReadoutInProgress());
    QElapsedTimer sinceLastRecord;
    sinceLastRecord.start();
    Form->CommThreadReceive(readout.substr(20));
    ASSERT_TRUE(ReadoutsEnded(1));
    EXPECT_LT(sinceLastRecord.elapsed(), ReadoutPauseLimitMs / 2);
    EXPECT_TRUE(Form->Readouts().Finished().back().Complete());

    // Bytes half a gap apart keep one read-out going for several gaps.
    for (int i = 0; i < 8; ++i) {
        Form->CommThreadReceive(i == 0 ? readout : std::string("x"));
        ServeEventsFor(std::chrono::milliseconds(ReadoutGapMs / 2));
    }
    ASSERT_TRUE(ReadoutsEnded(2));
    EXPECT_EQ(Form->Readouts().Finished().size(), 2u);
}

struct RefusedCase {
    const char* Name;
    std::string File;
    const char* Reason; // part of the message
};

TEST_F(CompletenessTest, outputFileThatCannotBeOpened_refusesTheConnect_sayingWhy) {
    TPseudoTerminal device;
    const std::string held = Files.File("held.txt");
    const int holder = FileCreate(held); // another instance holds it
    ASSERT_NE(holder, -1);
    const RefusedCase cases[] = {
        {"folder does not exist", Files.File("missing/out.txt"), "existiert nicht"},
        {"a folder", Files.Path().string(), "ist ein Ordner"},
        {"held by another program", held, "anderen Programm"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        MakeForm();
        ConnectTo(device.SlavePath(), c.File);
        EXPECT_FALSE(Form->Thread().Connected());
        EXPECT_EQ(ConnectButton().text(), "Connect");
        EXPECT_FALSE(Form->OutputFileOpen());
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_NE(Messages[0].find(c.File), std::string::npos) << Messages[0];
        EXPECT_NE(Messages[0].find(c.Reason), std::string::npos) << Messages[0];
        Form.reset();
    }
    FileClose(holder);
}

struct QuestionCase {
    const char* Name;
    std::string Answer; // what the device sends before the press
    bool StillArriving; // the press comes while the answer arrives
    const char* Why;    // part of the question
};

TEST_F(CompletenessTest, clearWithoutAWholeReadout_asksFirst_andNeinSendsNothing) {
    const std::string readout = MakeReadout(5);
    const QuestionCase cases[] = {
        {"data still arriving", readout.substr(0, 60), true, "noch Daten"},
        {"last read-out not saved whole", MakeReadout(3).replace(9, 5, "00002"), false,
         "3 von 2 Datensätzen"},
        {"nothing read since connecting", "", false, "nichts ausgelesen"},
    };
    for (const QuestionCase& c : cases) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (yes ? ", Ja" : ", Nein"));
            TPseudoTerminal device;
            Questions.clear();
            AnswerYes = yes;
            MakeForm();
            ConnectTo(device.SlavePath(), Files.File("asked.txt"));
            ASSERT_TRUE(Form->Thread().Connected());
            if (!c.Answer.empty()) {
                device.Write(c.Answer);
                ASSERT_TRUE(WaitUntil([&] { return Form->ReadoutInProgress(); }));
                if (!c.StillArriving) {
                    ASSERT_TRUE(ReadoutsEnded(1));
                }
            }
            Control<QPushButton>("Button2").click();
            ASSERT_EQ(Questions.size(), 1u);
            EXPECT_NE(Questions[0].find(c.Why), std::string::npos) << Questions[0];
            if (yes) {
                EXPECT_EQ(device.ReadAtLeast(ClearFrame.size()), ClearFrame);
            } else {
                ServeEventsFor(100ms);
                EXPECT_EQ(device.ReadAvailable(), "") << "Nein sent the clear";
            }
            Form.reset();
        }
    }
}

} // namespace

namespace {

QString StatusText(TMain_Form& form) {
    return form.statusBar()->currentMessage();
}

// An adapter plugged in behind a lasting name (a link, as the names in /dev/serial/by-id
// are): one that comes back is behind the same name.
std::unique_ptr<TPseudoTerminal> PlugInBehind(const std::string& port) {
    auto device = std::make_unique<TPseudoTerminal>();
    std::filesystem::remove(port);
    std::filesystem::create_symlink(device->SlavePath(), port);
    return device;
}

TEST_F(CompletenessTest, lostLine_endsTheReadoutAsCutOff_andTheSamePortIsTriedUntilItReturns) {
    const std::string port = Files.File("ttyUSB-by-id");
    auto device = PlugInBehind(port);
    MakeForm();
    ConnectTo(port, Files.File("lost.txt"));
    ASSERT_TRUE(Form->Thread().Connected());
    device->Write(MakeReadout(20).substr(0, 200));
    ASSERT_TRUE(WaitUntil([&] { return Form->ReadoutInProgress(); }));

    device.reset(); // unplugged
    ASSERT_TRUE(WaitUntil([&] { return !Form->Thread().Connected(); }, 5s));
    ASSERT_TRUE(ReadoutsEnded(1));
    EXPECT_EQ(Form->Readouts().Finished().back().EndedBy, TReadoutEnd::LineLost);
    EXPECT_EQ(ConnectButton().text(), "Connect");
    EXPECT_TRUE(StatusText(*Form).contains(QStringLiteral("verloren")))
        << StatusText(*Form).toStdString();

    device = PlugInBehind(port); // plugged in again
    ASSERT_TRUE(WaitUntil([&] { return Form->Thread().Connected(); }, 5s));
    EXPECT_EQ(ConnectButton().text(), "Disconnect");
    EXPECT_TRUE(Form->OutputFileOpen());
    EXPECT_TRUE(StatusText(*Form).contains(QStringLiteral("wiederhergestellt")));
}

TEST_F(CompletenessTest, lostLine_pressingConnectEndsTheRetrying) {
    const std::string port = Files.File("ttyUSB-pressed");
    auto device = PlugInBehind(port);
    MakeForm();
    ConnectTo(port, Files.File("pressed.txt"));
    ASSERT_TRUE(Form->Thread().Connected());
    device.reset();
    ASSERT_TRUE(
        WaitUntil([&] { return StatusText(*Form).contains(QStringLiteral("verloren")); }, 5s));
    // The user's own press, while the adapter is still away, takes over from the
    // retrying: it is not connected behind their back when the adapter returns.
    ConnectButton().click();
    ASSERT_FALSE(Form->Thread().Connected());
    device = PlugInBehind(port);
    ServeEventsFor(std::chrono::milliseconds(2 * ReconnectIntervalMs + 200));
    EXPECT_FALSE(Form->Thread().Connected());
}

} // namespace
