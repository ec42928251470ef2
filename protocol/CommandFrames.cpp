/*
 * Builds a command frame, computing the check character over the finished body.
 */
#include "protocol/CommandFrames.h"

namespace {
constexpr char CR = 0x0D;
constexpr int BlankCount = 8;
} // namespace

// For 'D' the sum is 0x151, giving 0x71; the OR keeps results above control characters.
char CheckCharacter(const AnsiString& body) {
    unsigned sum = 0;
    for (const char c : body)
        sum += static_cast<unsigned char>(c);
    return static_cast<char>((sum & 0x7F) | 0x20);
}

CommandFrame BuildCommandFrame(char letter) {
    CommandFrame frame;
    frame.Stx = AnsiString(1, STX);
    frame.Body = AnsiString(BlankCount, ' ') + letter + CR;
    frame.Check = AnsiString(1, CheckCharacter(frame.Body));
    frame.Etx = AnsiString(1, ETX);
    return frame;
}
