/*
 * Takes the blocks of one answer through the decoder, which hands memo text straight to the
 * callback and collects file bytes that are written out once per block. Receive starts a fresh
 * record when no read-out is in progress; End closes it, fills in its counts and file state, and
 * stores it among the finished ones. Whether the device may be erased is judged from those stored
 * records alone, so every write or flush failure has to be noted in the record before it is
 * stored.
 */
#include "app/ReadoutBook.h"

#include <algorithm>
#include <cerrno>

namespace {

// Opens an existing file for appending: the position goes to its end, so nothing
// written later lands on old contents. A file whose end cannot be found is not used.
int OpenForAppending(const AnsiString& name) {
    const int handle = FileOpen(name, fmOpenReadWrite);
    if (handle != -1 && FileSeek(handle, 0, 2) == -1) {
        // The error is saved across FileClose, which may overwrite it, because OpenOutputFile
        // reads it only after this returns.
        const int error = GetLastError();
        FileClose(handle);
        SetLastError(error);
        return -1;
    }
    return handle;
}

} // namespace

TIncompleteReason TFinishedReadout::WhyIncomplete() const {
    if (EndedBy != TReadoutEnd::QuietGap)
        return TIncompleteReason::CutOff;
    if (Status.Error != ReadoutError::None)
        return TIncompleteReason::DecodeError;
    if (!FileOpen)
        return TIncompleteReason::FileNotOpen;
    if (!FileWritesOk)
        return TIncompleteReason::FileWrite;
    if (!FileSynced)
        return TIncompleteReason::FileSync;
    if (CountState != AnnouncedCount::Number)
        return TIncompleteReason::CountUnknown;
    // The sign is tested before the cast, which would turn -1 into a huge unsigned count.
    if (Announced < 0 || Records != static_cast<uint64_t>(Announced))
        return TIncompleteReason::CountMismatch;
    return TIncompleteReason::None;
}

TReadoutBook::TReadoutBook(std::function<void(std::string_view)> memo) : FMemo(std::move(memo)) {}

TReadoutBook::~TReadoutBook() {
    CloseOutputFile();
}

bool TReadoutBook::OpenOutputFile(const AnsiString& name, int& error) {
    CloseOutputFile();
    error = 0;
    if (FileExists(name)) {
        FOutputFile = OpenForAppending(name);
    } else {
        // Creating fails when the file has appeared meanwhile; then it is appended to.
        FOutputFile = FileCreate(name);
        if (FOutputFile == -1 && FileExists(name))
            FOutputFile = OpenForAppending(name);
    }
    if (FOutputFile == -1)
        error = GetLastError();
    else
        FOutputFileName = name;
    return FOutputFile != -1;
}

void TReadoutBook::CloseOutputFile() {
    if (FOutputFile == -1)
        return;
    FileClose(FOutputFile);
    FOutputFile = -1;
    FOutputFileName.clear();
}

void TReadoutBook::Receive(std::string_view block, const ReadoutOptions& options) {
    if (block.empty())
        return;
    if (!FDecoder.InReadout()) {
        FCurrent = TFinishedReadout();
        FCurrent.FileWritesOk = true;
    }
    // Fills up to 10 bytes across blocks: after a first block of 4, the next gives at most 6.
    if (FCurrent.Beginning.size() < MinReadoutBytes)
        FCurrent.Beginning.append(block.substr(0, MinReadoutBytes - FCurrent.Beginning.size()));
    FCurrent.BytesReceived += block.size();
    // An error ends the read-out's output; the decoder keeps it for End.
    FDecoder.Feed(block, options);
    WritePendingFileBytes();
}

int TReadoutBook::QuietLimitMs() const {
    return FDecoder.Census().AwaitingAnnouncedRecords() ? ReadoutPauseLimitMs : ReadoutGapMs;
}

void TReadoutBook::End(TReadoutEnd reason) {
    if (!FDecoder.InReadout())
        return;
    // The decoder ends first and its remaining file bytes are written next, so a failure in that
    // last write still counts against this read-out.
    FCurrent.Status = FDecoder.End();
    WritePendingFileBytes();
    FCurrent.EndedBy = reason;
    const TRecordCensus& census = FDecoder.Census();
    FCurrent.CountState = census.CountState();
    FCurrent.Announced = census.Announced();
    FCurrent.Records = census.RecordsArrived();
    FCurrent.FileOpen = FOutputFile != -1;
    // A read-out that produced no file bytes never attempted a write, so its flag would still be
    // true without an open file.
    if (!FCurrent.FileOpen)
        FCurrent.FileWritesOk = false;
    // Only a read-out that may let the device be erased needs its data on the disk now.
    if (reason == TReadoutEnd::QuietGap && FCurrent.FileWritesOk)
        SyncOutputFile();
    FFinished.push_back(FCurrent);
    FCurrent = TFinishedReadout();
}

// Later read-outs may be line noise: after a complete one at first, one of 9 bytes is tolerated,
// one of 10 makes this false.
bool TReadoutBook::CompleteAndAloneSince(size_t first) const {
    if (InProgress() || first >= FFinished.size() || !FFinished[first].Complete())
        return false;
    return std::all_of(FFinished.begin() + static_cast<std::ptrdiff_t>(first) + 1, FFinished.end(),
                       [](const TFinishedReadout& r) { return r.BytesReceived < MinReadoutBytes; });
}

void TReadoutBook::WritePendingFileBytes() {
    if (FFileBytes.empty())
        return;
    const int64_t count = static_cast<int64_t>(FFileBytes.size());
    const int64_t written = FileWrite(FOutputFile, FFileBytes.data(), count);
    if (written > 0)
        FCurrent.BytesWritten += static_cast<uint64_t>(written);
    // Only the first failure is recorded; later good writes never set the flag back.
    if (written != count && FCurrent.FileWritesOk) {
        FCurrent.FileWritesOk = false;
        FCurrent.FileError = FOutputFile == -1 ? EBADF : GetLastError();
    }
    // Bytes are dropped even after a failed write, so they are not retried or carried into a file
    // opened later.
    FFileBytes.clear();
}

void TReadoutBook::SyncOutputFile() {
    FCurrent.FileSynced = FileFlush(FOutputFile);
    if (!FCurrent.FileSynced)
        FCurrent.FileError = GetLastError();
}
