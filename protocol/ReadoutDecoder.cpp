// The streaming decoder. The serial thread hands over whatever has arrived at each
// poll, so one answer of the device comes in many blocks split anywhere; the decoder
// keeps just enough state to give, line by line, the output the whole read-out gives:
// the first 9 bytes (until the read-out is long enough to produce anything), the line
// being read (line 1 only up to its last used position) and whether a CR may still be
// joined by an LF.
#include "protocol/ReadoutDecoder.h"
#include "protocol/ReadoutLines.h"

#include <algorithm>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char NUL = '\0';

// A line buffer that once held a very long line is not kept at that size.
constexpr size_t KeptLineCapacity = 64 * 1024;

void ReleaseLargeBuffer(AnsiString& buffer) {
    buffer.clear();
    if (buffer.capacity() > KeptLineCapacity)
        AnsiString().swap(buffer);
}

} // namespace

TReadoutDecoder::TReadoutDecoder(IReadoutSink& sink) : FSink(sink) {}

bool TReadoutDecoder::InReadout() const {
    return FPhase != Phase::Idle;
}

uint64_t TReadoutDecoder::ReadoutBytes() const {
    return FBytes;
}

ReadoutStatus TReadoutDecoder::Feed(std::string_view block, const ReadoutOptions& options) {
    if (block.empty())
        return {};
    if (FPhase == Phase::Idle)
        Begin(options);
    FBytes += block.size();
    FCensus.Feed(block);
    const bool failedBefore = FStatus.Error != ReadoutError::None;
    if (FPhase == Phase::HoldingBack) {
        if (FBytes < readout::MinReadoutBytes) {
            FHeldBack.append(block);
            return {};
        }
        FPhase = FOptions.DataFormat == 0 ? Phase::Raw : Phase::Text;
        Release(FHeldBack);
        FHeldBack.clear();
    }
    Release(block);
    return failedBefore || FStatus.Error == ReadoutError::None ? ReadoutStatus() : FStatus;
}

ReadoutStatus TReadoutDecoder::End() {
    // Without a break, line 1 is the read-out's only line: its header is certain now.
    if (FPhase == Phase::Text && !FHeaderDone)
        CompleteHeader();
    ReadoutStatus result = std::move(FStatus);
    FPhase = Phase::Idle;
    FBytes = 0;
    FStatus = {};
    FHeldBack.clear();
    ReleaseLargeBuffer(FLine);
    ReleaseLargeBuffer(FOut);
    return result;
}

void TReadoutDecoder::Begin(const ReadoutOptions& options) {
    FOptions = options;
    FCensus.Reset();
    FPhase = Phase::HoldingBack;
    FBytes = 0;
    FStatus = {};
    FHeldBack.clear();
    FMemoClosed = false;
    FTextStarted = false;
    FHeaderDone = false;
    FAfterCr = false;
    FLinePending = false;
    FLine.clear();
}

void TReadoutDecoder::Release(std::string_view bytes) {
    if (FPhase == Phase::Raw)
        PassRaw(bytes);
    else if (FPhase == Phase::Text)
        SplitText(bytes);
}

void TReadoutDecoder::PassRaw(std::string_view bytes) {
    if (!FMemoClosed) {
        const size_t nul = bytes.find(NUL);
        FMemoClosed = nul != std::string_view::npos;
        const std::string_view memo = bytes.substr(0, nul);
        if (!memo.empty())
            FSink.AppendToMemo(memo);
    }
    if (!bytes.empty())
        FSink.AppendToFile(bytes);
}

void TReadoutDecoder::SplitText(std::string_view bytes) {
    readout::WalkText(
        bytes, [this] { return FPhase == Phase::Text; },
        [this](std::string_view run) { AppendToLine(run); }, [this](char c) { OnBreak(c); },
        [this] { OnNul(); });
}

void TReadoutDecoder::AppendToLine(std::string_view run) {
    FTextStarted = true;
    FAfterCr = false;
    if (FLinePending)
        BeginNextLine();
    if (FHeaderDone) {
        FLine.append(run);
        return;
    }
    const size_t room =
        readout::HeaderKeptLength - std::min(FLine.size(), readout::HeaderKeptLength);
    FLine.append(run.substr(0, room));
}

void TReadoutDecoder::OnBreak(char c) {
    FTextStarted = true;
    if (c == LF && FAfterCr) {
        FAfterCr = false; // CR LF is one break
        return;
    }
    FAfterCr = c == CR;
    if (FLinePending)
        BeginNextLine(); // two breaks in a row: the empty line between them has begun
    CompleteLine();
}

void TReadoutDecoder::OnNul() {
    if (!FTextStarted) {
        Fail(readout::NoLinesStatus());
        return;
    }
    // What was read so far is the last line; only line 1 still gives something.
    if (!FHeaderDone)
        CompleteHeader();
    FPhase = Phase::Done;
}

// The pending line is not the last one: it is a record.
void TReadoutDecoder::BeginNextLine() {
    readout::FormatRecordLine(FOut, FLine, FOptions.ShowDate);
    Write(FOut);
    FLine.clear();
    FLinePending = false;
}

void TReadoutDecoder::CompleteLine() {
    if (FHeaderDone)
        FLinePending = true;
    else
        CompleteHeader();
}

void TReadoutDecoder::CompleteHeader() {
    FHeaderDone = true;
    readout::HeaderVerdict verdict = readout::WriteHeader(FLine, FOptions, FSink);
    if (verdict.Status.Error != ReadoutError::None) {
        Fail(std::move(verdict.Status));
        return;
    }
    if (!verdict.RecordsFollow) {
        FPhase = Phase::Done;
        return;
    }
    // The rest of line 1 is its first record.
    FLine.erase(0, std::min(FLine.size(), readout::FirstRecordStart - 1));
    FLine.resize(std::min(FLine.size(), readout::FirstRecordLength));
    FLinePending = true;
}

void TReadoutDecoder::Fail(ReadoutStatus status) {
    FStatus = std::move(status);
    FPhase = Phase::Done;
}

void TReadoutDecoder::Write(std::string_view text) {
    readout::WriteLine(FSink, text);
}
