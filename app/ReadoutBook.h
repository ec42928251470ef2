#pragma once
// The bookkeeping of read-outs, apart from the window that shows them: the decoder, the
// output file and its writes, the read-outs that have ended, and whether one of them
// arrived whole so that the device's memory may be erased.
//
// A read-out is complete when it ended by the quiet line, decoded without error, every
// write to the output file succeeded and its data reached the disk, and the records that
// arrived equal the count its header announced (with a count of 0: none).

#include "platform/SysUtils.h"
#include "protocol/ReadoutDecoder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Real adapters hand the bytes of one answer over in chunks every 16 ms or so; a line
// quiet for much longer than that has finished its answer.
constexpr int ReadoutGapMs = 300;
// A logger reading its memory page by page may pause inside its answer; while records
// its header announced are still missing, only a pause this long ends the read-out.
constexpr int ReadoutPauseLimitMs = 10 * 1000;
// A read-out shorter than this is no read-out: the decoding gives it no output.
constexpr uint64_t MinReadoutBytes = 10;

// What ended a read-out.
enum class TReadoutEnd { QuietGap, Command, Disconnect, LineLost, Close };

// Why a read-out that ended is not complete, the first that applies.
enum class TIncompleteReason {
    None,          // complete
    CutOff,        // ended by a command, a disconnect, a lost line or the close
    DecodeError,   // the decoding failed (see Status)
    FileNotOpen,   // no output file was open
    FileWrite,     // a write to the output file failed
    FileSync,      // the output file's data could not be flushed to the disk
    CountUnknown,  // the header's count did not arrive or is not a number
    CountMismatch, // more or fewer records than announced
};

struct TFinishedReadout {
    TReadoutEnd EndedBy = TReadoutEnd::QuietGap;
    ReadoutStatus Status;       // a decoding error, if one ended its output
    bool FileOpen = false;      // an output file was open when it ended
    bool FileWritesOk = false;  // the output file was open and took every write whole
    bool FileSynced = false;    // its data reached the disk after the read-out ended
    int FileError = 0;          // why a write or the flush failed (an errno value)
    uint64_t BytesReceived = 0; // bytes that came off the line
    uint64_t BytesWritten = 0;  // bytes written to the output file
    AnnouncedCount CountState = AnnouncedCount::NotYet;
    int32_t Announced = 0; // the header's count, when CountState is Number
    uint64_t Records = 0;  // records that arrived
    AnsiString Beginning;  // its first bytes, as many as a read-out needs at least

    TIncompleteReason WhyIncomplete() const;
    bool Complete() const { return WhyIncomplete() == TIncompleteReason::None; }
};

class TReadoutBook {
public:
    // memo receives the text the memo shows, in order.
    explicit TReadoutBook(std::function<void(std::string_view text)> memo);
    ~TReadoutBook();
    TReadoutBook(const TReadoutBook&) = delete;
    TReadoutBook& operator=(const TReadoutBook&) = delete;

    // Closes the output file if one is open and opens name anew for appending; a file
    // that does not exist is created. Never truncates. false with the system's error
    // number when that fails (no file is open then).
    bool OpenOutputFile(const AnsiString& name, int& error);
    const AnsiString& OutputFileName() const { return FOutputFileName; }
    void CloseOutputFile();
    bool OutputFileOpen() const { return FOutputFile != -1; }

    // A block off the line: begins a read-out when none is in progress.
    void Receive(std::string_view block, const ReadoutOptions& options);
    bool InProgress() const { return FDecoder.InReadout(); }
    // How long the line may stay quiet before the read-out in progress has ended.
    int QuietLimitMs() const;
    // The read-out in progress, as far as it has come.
    const TRecordCensus& CurrentCensus() const { return FDecoder.Census(); }
    uint64_t CurrentBytes() const { return FCurrent.BytesReceived; }
    // Ends the read-out in progress, if there is one.
    void End(TReadoutEnd reason);

    // Every read-out that has ended, oldest first.
    const std::vector<TFinishedReadout>& Finished() const { return FFinished; }
    // The read-out at index first is complete, and nothing of 10 bytes or more arrived
    // after it: its records are safe in the output file and nothing else came that the
    // erasing would lose.
    bool CompleteAndAloneSince(size_t first) const;

private:
    class TSink : public IReadoutSink {
    public:
        explicit TSink(TReadoutBook& book) : FBook(book) {}
        void AppendToMemo(std::string_view text) override { FBook.FMemo(text); }
        void AppendToFile(std::string_view bytes) override { FBook.FFileBytes.append(bytes); }

    private:
        TReadoutBook& FBook;
    };

    // One write for all the file bytes a block produced.
    void WritePendingFileBytes();
    void SyncOutputFile();

    std::function<void(std::string_view)> FMemo;
    TSink FSink{*this};
    TReadoutDecoder FDecoder{FSink};
    int FOutputFile = -1;
    AnsiString FOutputFileName;
    std::string FFileBytes;
    TFinishedReadout FCurrent;
    std::vector<TFinishedReadout> FFinished;
};
