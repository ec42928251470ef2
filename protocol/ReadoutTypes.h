#pragma once
// What the read-out decoding is handed and what it hands back: the display options,
// the sink its output goes to, and the status of a read-out. The decoders and the
// pieces of text output they share all use these.

#include "platform/SysUtils.h"

#include <string_view>

struct ReadoutOptions {
    int DataFormat = 0; // 0 raw, any other value text
    bool ShowDeviceNumber = false;
    bool ShowCount = false;
    bool ShowDate = false;
};

// Where the output goes. Every line is appended to the memo first, then to the file.
// The memo never receives a NUL byte or anything after the read-out's first NUL; the
// file receives every byte. Neither is ever called with an empty text.
class IReadoutSink {
public:
    virtual ~IReadoutSink() = default;
    virtual void AppendToMemo(std::string_view text) = 0;
    virtual void AppendToFile(std::string_view bytes) = 0;
};

enum class ReadoutError {
    None,
    NoLines, // text format, the read-out's first byte is NUL
    BadCount // text format, the count text of the header is not an integer
};

struct ReadoutStatus {
    ReadoutError Error = ReadoutError::None;
    AnsiString Message; // a one-line description of the error, empty without one
};
