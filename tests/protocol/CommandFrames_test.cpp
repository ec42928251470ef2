/*
 * Pins the 13-byte command frames built for the two letters, both joined and split into pieces,
 * and the check character on its own. The pieces are one start byte, ten body bytes, one check
 * byte and one end byte.
 */
#include "protocol/CommandFrames.h"

#include <gtest/gtest.h>

namespace {

struct FrameCase {
    char letter;
    std::string bytes;
};

TEST(CommandFrames, readAndClearFrames_haveTheirExactBytesInFourPieces) {
    const FrameCase cases[] = {
        {ReadDataLetter, std::string("\x02        D\r\x71\x03", 13)},
        {ClearMemoryLetter, std::string("\x02        E\r\x72\x03", 13)},
    };
    for (const auto& c : cases) {
        const CommandFrame frame = BuildCommandFrame(c.letter);
        // The check covers the ten body bytes without the start byte: for D, 8 * 32 + 68 + 13 =
        // 337, low 7 bits 0x51, with bit 5 set 0x71. Counting the 0x02 as well would give 0x73.
        EXPECT_EQ(frame.Bytes(), c.bytes) << c.letter;
        const std::array<AnsiString, 4> expected = {c.bytes.substr(0, 1), c.bytes.substr(1, 10),
                                                    c.bytes.substr(11, 1), c.bytes.substr(12, 1)};
        EXPECT_EQ(frame.Pieces(), expected) << c.letter;
    }
}

struct CheckCase {
    std::string body;
    char check;
};

// Only the low 7 bits of the byte sum count, taken over unsigned byte values, and
// bit 5 is always set.
TEST(CommandFrames, checkCharacter_isLow7BitsOfByteSumWithBit5Set) {
    const CheckCase cases[] = {
        {"", 0x20},
        {std::string(1, '\x40'), 0x60},
        {std::string(10, '\xFF'), 0x76}, // 2550 = 19 * 128 + 118
        {std::string(2, '\x80'), 0x20},  // 256: low 7 bits are 0
        {std::string(1, '\x1F'), 0x3F},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckCharacter(c.body), c.check) << testing::PrintToString(c.body);
}

} // namespace
