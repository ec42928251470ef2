// The window against the device simulator on a pseudo-terminal, the way a user reads a
// device out: connect, "Daten auslesen", "Speicher löschen".
#include "tests/app/MainFormFixture.h"

#include "tests/support/DevsimProcess.h"
#include "tools/devsim/Device.h"

namespace {

// Used both for the simulator's --generate argument and for the expected read-out, so the two stay
// equal when the number changes.
constexpr int Records = 60;

class DevsimTest : public MainFormTest {
protected:
    // Waits for the next read-out to end by the quiet line.
    bool WaitForReadouts(size_t count) {
        // Finished() keeps growing over the life of the window, so a test passes 1, 2, 3 for
        // successive read-outs. The comparison is exact: one read-out too many lets the wait time
        // out and return false.
        return WaitUntil([&] {
            return Form->Readouts().Finished().size() == count && !Form->ReadoutInProgress();
        });
    }
};

TEST_F(DevsimTest, readOutAt19200In32ByteChunks_isShownAndStoredAsDecodedWhole_thenCleared) {
    // The answer arrives in 32-byte pieces that can split a record anywhere, while the expected
    // text below is decoded in a single call. Equal results show that the split leaves no trace in
    // memo or file.
    DevsimProcess device(TIRAVEL_DEVSIM, {"--generate", std::to_string(Records), "--chunk", "32"});
    MakeForm();
    EditSettings(*Form, [&](TReadoutSettings& s) {
        s.DataFormat = 1;
        s.ShowDeviceNumber = true;
        s.ShowCount = true;
        s.ShowDate = true;
    });
    const std::string out = Files.File("device.txt");
    ConnectTo(device.Path(), out);
    ASSERT_TRUE(Form->Thread().Connected());

    Control<QPushButton>("Button1").click();
    ASSERT_TRUE(WaitForReadouts(1));
    // No --serial is given above, so the number here has to match the one the simulator uses by
    // default.
    const std::string readout = devsim::BuildReadout("TIR00001", devsim::GenerateRecords(Records));
    ReadoutOptions options{1, true, true, true};
    TRecordingSink whole;
    DecodeReadout(readout, options, whole);
    EXPECT_EQ(MemoText(Memo()), AsMemoText(whole.Memo));
    EXPECT_EQ(ReadFileBytes(out), whole.File);
    const TFinishedReadout& done = Form->Readouts().Finished().back();
    EXPECT_EQ(done.EndedBy, TReadoutEnd::QuietGap);
    // Compares raw bytes, so a lost or doubled byte shows here even where the decoded text would
    // hide it.
    EXPECT_EQ(done.BytesReceived, readout.size());
    EXPECT_TRUE(done.FileWritesOk);
    EXPECT_EQ(done.Status.Error, ReadoutError::None);

    // The acknowledgement of the clear is too short to be written; the next read-out
    // finds the memory empty.
    Control<QPushButton>("Button2").click();
    // The acknowledgement counts as a finished read-out of its own, which is why the count goes to
    // 2 here and to 3 after the next read.
    ASSERT_TRUE(WaitForReadouts(2));
    EXPECT_EQ(ReadFileBytes(out), whole.File);
    Control<QPushButton>("Button1").click();
    ASSERT_TRUE(WaitForReadouts(3));
    TRecordingSink empty;
    DecodeReadout(devsim::BuildReadout("TIR00001", {}), options, empty);
    // The second read-out is appended: the file still starts with the first one, followed by what
    // an empty memory decodes to.
    EXPECT_EQ(ReadFileBytes(out), whole.File + empty.File);
}

TEST_F(DevsimTest, portChosenInTheDialogWhileConnected_movesTheConnectionToThatDevice) {
    DevsimProcess first(TIRAVEL_DEVSIM, {"--generate", "3", "--serial", "DEVICE01"});
    DevsimProcess second(TIRAVEL_DEVSIM, {"--generate", "3", "--serial", "DEVICE02"});
    MakeForm();
    EditSettings(*Form, [&](TReadoutSettings& s) {
        s.DataFormat = 1;
        s.ShowDeviceNumber = true;
    });
    ConnectTo(first.Path(), Files.File("out.txt"));
    ASSERT_TRUE(Form->Thread().Connected());

    bool movedWhileOpen = false;
    // The callback works on the open dialog. The connection is sampled after the port is chosen
    // but before OK is clicked, so the flag proves that the move does not wait for OK.
    OpenSettings([&](QDialog& d) {
        ChoosePort(d, second.Path());
        movedWhileOpen = Form->Thread().Connected() && Form->Thread().DeviceName() == second.Path();
        In<QPushButton>(d, "OK_Button").click();
    });
    EXPECT_TRUE(movedWhileOpen);
    EXPECT_EQ(ConnectButton().text(), "Disconnect");
    EXPECT_EQ(Form->ReadoutSettings().ComPort, second.Path());

    Control<QPushButton>("Button1").click();
    ASSERT_TRUE(WaitForReadouts(1));
    // Both simulators hold three records, so the serial number is what tells which of them
    // answered.
    EXPECT_TRUE(MemoText(Memo()).startsWith("Serial: DEVICE02\n"))
        << MemoText(Memo()).toStdString();
}

} // namespace
