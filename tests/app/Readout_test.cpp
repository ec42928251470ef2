/*
 * Feeds read-outs to the main form block by block and checks the memo, the output file and the
 * record kept of each finished read-out. The usual yardstick is a TRecordingSink filled by one
 * DecodeReadout call over the same bytes, so block boundaries must leave no trace in the result. A
 * read-out ends by a quiet gap, a command, a disconnect or the closing of the window, and the
 * tests wait for or force that end before they compare. Options and output file are set before the
 * first block goes in.
 */
#include "tests/app/MainFormFixture.h"

#include <QScrollBar>

namespace {

// Splits bytes into blocks of the given sizes, taken in turn.
std::vector<std::string> SplitIntoBlocks(const std::string& bytes,
                                         const std::vector<size_t>& sizes) {
    // The sizes repeat until the bytes run out and the last block is cut to what is left: 41 bytes
    // with {11, 1, 9, 4} give blocks of 11, 1, 9, 4, 11, 1 and 4. Sizes must not be empty, because
    // of the modulo, nor all zero, because the loop would then never advance.
    std::vector<std::string> blocks;
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
        blocks.push_back(bytes.substr(at, n));
        at += n;
    }
    return blocks;
}

ReadoutOptions Text(bool deviceNumber, bool count, bool date) {
    return ReadoutOptions{1, deviceNumber, count, date};
}

struct BlockCase {
    const char* name;
    ReadoutOptions options;
    std::string readout;
    std::vector<size_t> blockSizes;
    ReadoutError error;
};

class ReadoutTest : public MainFormTest {
protected:
    // Calls the form's receive method directly, so a test needs neither a port nor a running
    // thread to deliver bytes.
    void Feed(const std::string& readout, const std::vector<size_t>& sizes) {
        for (const std::string& block : SplitIntoBlocks(readout, sizes))
            Form->CommThreadReceive(block);
    }

    // The count must match exactly, so a read-out wrongly split in two does not satisfy a wait for
    // one. The second condition rules out a further read-out that has begun but not yet ended.
    bool WaitForReadouts(size_t count) {
        return WaitUntil([&] {
            return Form->Readouts().Finished().size() == count && !Form->ReadoutInProgress();
        });
    }
};

TEST_F(ReadoutTest, readOutInSmallBlocks_givesTheOutputOfDecodingItWhole) {
    const char rawBytes[] = "0123456789\r\nline \xE4\xF6\xFC\xA0 two\r\nend\0 after NUL";
    // The length is passed because the text holds a NUL: sizeof counts past it and the 1 takes off
    // the closing terminator, which gives 41 bytes. Built from the pointer alone, the string would
    // stop after 30.
    const std::string raw(rawBytes, sizeof rawBytes - 1);
    // The damaged header in the bad-count case is 14 bytes long and replaces the first 14 of a
    // generated read-out, so the records behind it stay where they were.
    const BlockCase cases[] = {
        {"text, all options",
         Text(true, true, true),
         MakeReadout(40),
         {1, 2, 3, 5, 8, 13},
         ReadoutError::None},
        {"text, no options", Text(false, false, false), MakeReadout(25), {7}, ReadoutError::None},
        {"text, one block", Text(true, false, true), MakeReadout(3), {100000}, ReadoutError::None},
        // The CR LF pair falls on a block boundary: one line break in the memo.
        {"raw, CR|LF split, Latin-1, NUL",
         ReadoutOptions{},
         raw,
         {11, 1, 9, 4},
         ReadoutError::None},
        {"text, count not a number",
         Text(true, true, false),
         "\x02SN004711  12a" + MakeReadout(2).substr(14),
         {3},
         ReadoutError::BadCount},
        {"text, first byte NUL",
         Text(true, true, true),
         std::string("\0abcdefghijk", 12),
         {2},
         ReadoutError::NoLines},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeForm();
        UseOptions(c.options);
        const std::string out = Files.File("readout.txt");
        // The cases share one file name, and the whole file is compared below, so the bytes of the
        // case before must be gone.
        std::remove(out.c_str());
        OpenOutput(out);

        Feed(c.readout, c.blockSizes);
        // Stops the test on failure, because back() below needs at least one finished read-out.
        ASSERT_TRUE(WaitForReadouts(1));

        TRecordingSink whole;
        const ReadoutStatus expected = DecodeReadout(c.readout, c.options, whole);
        EXPECT_EQ(MemoText(Memo()), AsMemoText(whole.Memo));
        EXPECT_EQ(ReadFileBytes(out), whole.File);

        const TFinishedReadout& done = Form->Readouts().Finished().back();
        EXPECT_EQ(done.EndedBy, TReadoutEnd::QuietGap);
        EXPECT_EQ(done.Status.Error, expected.Error);
        // The line above only shows that both ways of decoding agree; this one ties them to the
        // error written in the case, so that they cannot be wrong together.
        EXPECT_EQ(done.Status.Error, c.error);
        EXPECT_TRUE(done.FileWritesOk);
        // Received counts the bytes as fed, written counts the decoded output, so the two may
        // differ for the same read-out.
        EXPECT_EQ(done.BytesReceived, c.readout.size());
        EXPECT_EQ(done.BytesWritten, whole.File.size());
        Form.reset();
    }
}

TEST_F(ReadoutTest, eachBoundary_endsTheReadOutInProgress_beforeTheFileCloses) {
    // A header without a line break is certain only when its read-out ends.
    const std::string headerOnly = "\x02SN00471100002"
                                   "0123456789";
    const ReadoutOptions options = Text(true, true, false);
    TRecordingSink whole;
    DecodeReadout(headerOnly, options, whole);
    // With an empty expected file the comparison at the end would also pass if the held-back
    // header were lost.
    ASSERT_FALSE(whole.File.empty());

    const struct {
        const char* road;
        TReadoutEnd endedBy;
    } cases[] = {{"read command", TReadoutEnd::Command},
                 {"clear command", TReadoutEnd::Command},
                 {"Connect_Button", TReadoutEnd::Disconnect},
                 {"Exit_Button", TReadoutEnd::Disconnect},
                 {"window frame", TReadoutEnd::Close}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        TPseudoTerminal device;
        MakeForm();
        UseOptions(options);
        const std::string out = Files.File(std::string(c.road) + ".txt");
        ConnectTo(device.SlavePath(), out);
        ASSERT_TRUE(Form->Thread().Connected());
        Feed(headerOnly, {4});
        // The 24 bytes went in as six blocks of 4; the quiet gap must not have ended the read-out
        // yet, or the road under test would have nothing to end.
        ASSERT_TRUE(Form->ReadoutInProgress());

        const std::string road = c.road;
        if (road == "read command")
            Form->SendReadCommand();
        else if (road == "clear command")
            Form->SendClearCommand();
        else if (road == "Connect_Button")
            ConnectButton().click();
        else if (road == "Exit_Button")
            Control<QPushButton>("Exit_Button").click();
        else
            Form->close();

        // Checked without any waiting: the read-out has to be over by the time the command, click
        // or close returns.
        EXPECT_FALSE(Form->ReadoutInProgress());
        ASSERT_EQ(Form->Readouts().Finished().size(), 1u);
        EXPECT_EQ(Form->Readouts().Finished().back().EndedBy, c.endedBy);
        EXPECT_EQ(MemoText(Memo()), AsMemoText(whole.Memo));
        // The file is read only after the form is gone, so the comparison covers what was written
        // up to its very end.
        Form.reset();
        EXPECT_EQ(ReadFileBytes(out), whole.File);
    }
}

TEST_F(ReadoutTest, commandBetweenBlocks_splitsThemIntoTwoReadOuts) {
    MakeForm();
    const ReadoutOptions options = Text(true, true, true);
    UseOptions(options);
    const std::string out = Files.File("two.txt");
    OpenOutput(out);
    const std::string first = MakeReadout(4);
    const std::string second = MakeReadout(2);

    Feed(first, {5});
    // Comes straight after the last block, with no wait, so that the command and not the quiet gap
    // ends the first read-out.
    Form->SendReadCommand();
    Feed(second, {5});
    ASSERT_TRUE(WaitForReadouts(2));

    // One sink takes both decodings in turn, since memo and file are expected to hold the two
    // read-outs one after the other.
    TRecordingSink whole;
    DecodeReadout(first, options, whole);
    DecodeReadout(second, options, whole);
    EXPECT_EQ(MemoText(Memo()), AsMemoText(whole.Memo));
    EXPECT_EQ(ReadFileBytes(out), whole.File);
    EXPECT_EQ(Form->Readouts().Finished()[0].EndedBy, TReadoutEnd::Command);
    EXPECT_EQ(Form->Readouts().Finished()[1].EndedBy, TReadoutEnd::QuietGap);
}

TEST_F(ReadoutTest, withoutOutputFile_memoStillShowsIt_andTheRecordSaysTheFileMissedIt) {
    MakeForm();
    const ReadoutOptions options = Text(false, false, true);
    UseOptions(options);
    const std::string readout = MakeReadout(3);
    // No output file has been opened at this point, which is the whole difference from the other
    // tests.
    Feed(readout, {6});
    ASSERT_TRUE(WaitForReadouts(1));

    TRecordingSink whole;
    DecodeReadout(readout, options, whole);
    EXPECT_EQ(MemoText(Memo()), AsMemoText(whole.Memo));
    const TFinishedReadout& done = Form->Readouts().Finished().back();
    EXPECT_FALSE(done.FileWritesOk);
    EXPECT_EQ(done.BytesWritten, 0u);
    EXPECT_EQ(done.BytesReceived, readout.size());
}

TEST_F(ReadoutTest, memoTextTypedByTheUser_staysAndTheReadOutFollowsIt) {
    MakeForm();
    Memo().setPlainText("Notiz");
    // Puts the cursor before the typed text, so inserting at the cursor instead of appending at
    // the end would show up as a wrong order.
    Memo().moveCursor(QTextCursor::Start);
    const std::string raw = "0123456789ABC";
    Feed(raw, {4});
    ASSERT_TRUE(WaitForReadouts(1));
    EXPECT_EQ(MemoText(Memo()), "Notiz0123456789ABC");
}

TEST_F(ReadoutTest, readOutThroughThePort_isDecodedAsOne) {
    TPseudoTerminal device;
    MakeForm();
    const ReadoutOptions options = Text(true, true, true);
    UseOptions(options);
    const std::string out = Files.File("port.txt");
    ConnectTo(device.SlavePath(), out);
    ASSERT_TRUE(Form->Thread().Connected());

    const std::string readout = MakeReadout(200);
    // The device side writes pieces of 32 bytes; substr shortens the last one when the length is
    // no multiple of 32.
    for (size_t at = 0; at < readout.size(); at += 32)
        device.Write(readout.substr(at, 32));
    ASSERT_TRUE(WaitForReadouts(1));

    TRecordingSink whole;
    DecodeReadout(readout, options, whole);
    EXPECT_EQ(MemoText(Memo()), AsMemoText(whole.Memo));
    EXPECT_EQ(ReadFileBytes(out), whole.File);
    // The wait could also be met by a first part cut off by a pause; the full byte count proves
    // that everything belonged to one read-out.
    EXPECT_EQ(Form->Readouts().Finished().back().BytesReceived, readout.size());
}

} // namespace
