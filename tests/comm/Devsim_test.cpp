// The simulated device's frame scanner, record file lines and read-out layout.
#include "CommandFrames.h"
#include "Device.h"

#include <gtest/gtest.h>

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

} // namespace
