#pragma once
// The two framed commands the device understands: STX, eight blanks, the command
// letter, CR, a check character and ETX (13 bytes). The sender hands the four pieces
// STX, body, check character and ETX one after the other to the writer.

#include "platform/SysUtils.h"

#include <array>

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ReadDataLetter = 'D';
constexpr char ClearMemoryLetter = 'E';

struct CommandFrame {
    AnsiString Stx;   // one byte, STX
    AnsiString Body;  // ten bytes: eight blanks, the letter, CR
    AnsiString Check; // one byte, the check character of the body
    AnsiString Etx;   // one byte, ETX

    std::array<AnsiString, 4> Pieces() const { return {Stx, Body, Check, Etx}; }
    AnsiString Bytes() const { return Stx + Body + Check + Etx; }
};

// (sum of the body bytes AND 0x7F) OR 0x20.
char CheckCharacter(const AnsiString& body);
CommandFrame BuildCommandFrame(char letter);
