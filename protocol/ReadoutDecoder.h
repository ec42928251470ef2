#pragma once
// Turns a read-out of the device into output: in raw format the bytes pass through; in
// text format the header line gives the serial and count lines and every line but the
// last gives one record line (optionally prefixed with its date and time).
//
// The decoder streams: the read-out is fed in blocks split anywhere, and End() marks
// where it stops. Whatever the split, the output is byte for byte what decoding the
// whole read-out at once gives. Lines are written as soon as they are certain. A
// read-out of fewer than 10 bytes writes nothing. The options in force when a
// read-out begins (its first fed byte) hold for the whole read-out.

#include "platform/SysUtils.h"
#include "protocol/ReadoutTypes.h"
#include "protocol/RecordCensus.h"

#include <string_view>

class TReadoutDecoder {
public:
    explicit TReadoutDecoder(IReadoutSink& sink);

    // Feeds the next block of the current read-out; the first block after End (or
    // after construction) begins a read-out and fixes its options. Once an error has
    // ended the read-out's output, further blocks of it are ignored until End.
    // Returns the error this block raised; an error raised by an earlier block of the
    // same read-out is not repeated here (End reports it once more). An empty block
    // neither begins a read-out nor changes anything.
    ReadoutStatus Feed(std::string_view block, const ReadoutOptions& options);
    // Ends the current read-out (writing what is certain only now, such as the header
    // of a read-out without a line break); the next Feed begins a new one. Returns the
    // read-out's status (its error, whether raised now or during Feed).
    ReadoutStatus End();

    bool InReadout() const;        // bytes have been fed since the last End
    uint64_t ReadoutBytes() const; // bytes fed to the current read-out
    // The announced count and the records arrived, in either format, of the current
    // read-out or, after End, of the one that ended last.
    const TRecordCensus& Census() const { return FCensus; }

private:
    enum class Phase {
        Idle,        // between read-outs
        HoldingBack, // fewer than 10 bytes so far: nothing may be written yet
        Raw,         // passing bytes through
        Text,        // splitting into lines
        Done         // the text has ended (NUL, count 0 or an error): the rest is unseen
    };

    void Begin(const ReadoutOptions& options);
    void Release(std::string_view bytes);
    void PassRaw(std::string_view bytes);
    void SplitText(std::string_view bytes);
    void AppendToLine(std::string_view run);
    void OnBreak(char c);
    void OnNul();
    void BeginNextLine();
    void CompleteLine();
    void CompleteHeader();
    void Fail(ReadoutStatus status);
    void Write(std::string_view text);

    IReadoutSink& FSink;
    TRecordCensus FCensus;
    ReadoutOptions FOptions;
    Phase FPhase = Phase::Idle;
    uint64_t FBytes = 0;
    AnsiString FHeldBack;      // the first bytes, until the read-out reaches 10
    ReadoutStatus FStatus;     // the read-out's error, once raised
    bool FMemoClosed = false;  // raw: the first NUL has passed, the memo gets no more
    bool FTextStarted = false; // text: a byte of the text has been seen
    bool FHeaderDone = false;  // text: line 1 is complete and its header written
    bool FAfterCr = false;     // text: the last byte was a CR that an LF may join
    bool FLinePending = false; // text: line_ is complete; it is a record once a line follows
    AnsiString FLine;          // text: the line being read, or the complete pending one
    AnsiString FOut;           // text: the output line being formatted
};

// Decodes one whole read-out at once; the output of TReadoutDecoder must equal this.
ReadoutStatus DecodeReadout(std::string_view readout, const ReadoutOptions& options,
                            IReadoutSink& sink);
