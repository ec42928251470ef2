/*
 * Stands in for the system's serial calls behind ISerialApi, so the code under test runs against
 * settings and bytes held in memory. A test sets the Behaviour, lets the serial thread call the
 * overrides, then reads back copies of what was logged. One mutex guards the state shared by the
 * two threads, and two condition variables let a test wait for the loop to sleep or to block for
 * input. Bytes go in through Feed and come out through ReadFile, while WriteFile gathers the
 * output. Handles are logged but not checked.
 */
#pragma once
// A serial device that records every call made to it, for tests of the serial thread.

#include "platform/CommPort.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// GetLastError, WaitForInput and InterruptWait have no value here and leave no entry in the log,
// so a test comparing exact call sequences will not see them.
enum class PortCall {
    CreateFileA,
    GetCommState,
    SetCommState,
    GetCommTimeouts,
    SetCommTimeouts,
    SetupComm,
    ClearCommError,
    ReadFile,
    WriteFile,
    CloseHandle,
    PurgeComm,
    Sleep
};

// For SetupComm, Value holds the input queue size. Handle stays INVALID_HANDLE_VALUE for Sleep and
// for a CreateFileA that failed.
struct RecordedCall {
    PortCall Call;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    // baud rate of SetCommState, byte count of ReadFile, first byte of WriteFile, flags of
    // PurgeComm
    DWORD Value = 0;
};

class FakeSerialApi : public ISerialApi {
public:
    // What the fake device does; change under Lock() while a thread runs.
    struct Behaviour {
        std::string FailingName = ""; // CreateFileA fails for this name (and "")
        // This one of the connect's calls fails (CreateFileA for every name); each
        // failing call leaves FailingError as the reason.
        std::optional<PortCall> FailingCall;
        int FailingError = ENOENT;
        bool CloseSucceeds = true;
        bool ClearCommErrorFails = false;
        bool ReadFails = false;
        bool WaitFindsLineGone = false;      // WaitForInput reports a hang-up
        DWORD ReportedWaiting = 0;           // nonzero: reported instead of the real count
        int WriteFailuresBeforeSuccess = -1; // -1: every write succeeds; else per attempt
        DCB PortState{};                     // what GetCommState reports
        COMMTIMEOUTS PortTimeouts{};         // what GetCommTimeouts reports
        std::string Incoming;                // bytes waiting to be read
        // WaitForInput blocks until bytes are waiting or InterruptWait is called; only a
        // very long bound ends it otherwise, and that is counted as a missed wake-up.
        bool BlockingWait = false;
    };

    // Nonzero port settings, with five different timeouts, let a test tell values read from the
    // port from zero-initialised ones.
    FakeSerialApi() {
        FBehaviour.PortState.BaudRate = 4800;
        FBehaviour.PortState.ByteSize = 7;
        FBehaviour.PortTimeouts = {1, 2, 3, 4, 5};
    }

    // The mutex is not recursive: calling Calls(), Feed() or another locking member while holding
    // this lock would deadlock, so release it first.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(FMutex); }
    Behaviour& Device() { return FBehaviour; } // under Lock()

    std::vector<RecordedCall> Calls() {
        std::lock_guard lock(FMutex);
        return FCalls;
    }
    // Takes no lock itself, because Calls() does and hands back a copy to walk through.
    std::vector<PortCall> CallKinds() {
        std::vector<PortCall> kinds;
        for (const RecordedCall& call : Calls())
            kinds.push_back(call.Call);
        return kinds;
    }
    void ClearCalls() {
        std::lock_guard lock(FMutex);
        FCalls.clear();
    }
    std::vector<std::string> OpenedNames() {
        std::lock_guard lock(FMutex);
        return FOpenedNames;
    }
    std::vector<DCB> AppliedStates() {
        std::lock_guard lock(FMutex);
        return FAppliedStates;
    }
    std::vector<COMMTIMEOUTS> AppliedTimeouts() {
        std::lock_guard lock(FMutex);
        return FAppliedTimeouts;
    }
    std::string Written() {
        std::lock_guard lock(FMutex);
        return FWritten;
    }
    // Use this rather than changing Incoming through Device() when the loop may be blocked, since
    // only the notification makes WaitForInput look at the bytes again.
    void Feed(const std::string& bytes) {
        {
            std::lock_guard lock(FMutex);
            FBehaviour.Incoming += bytes;
        }
        FWaitChanged.notify_all();
    }
    // Waits (generously) until the loop is blocked in WaitForInput; false on timeout.
    bool WaitUntilWaiting() {
        // FInWait is set only in the blocking mode, so this needs BlockingWait to be on. Just
        // after a Feed it may still see the old wait, until the loop has woken and taken the
        // mutex.
        std::unique_lock lock(FMutex);
        return FWaitChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FInWait; });
    }
    long WaitsNobodyEnded() {
        std::lock_guard lock(FMutex);
        return FWaitsNobodyEnded;
    }
    // Waits (generously) until the loop has slept `count` more times; false on timeout.
    bool WaitForSleeps(int count) {
        std::unique_lock lock(FMutex);
        // The target counts from this call: with 7 sleeps so far and a count of 3, it waits for
        // the tenth. Earlier sleeps do not help.
        const long target = FSleeps + count;
        return FSlept.wait_for(lock, std::chrono::seconds(60), [&] { return FSleeps >= target; });
    }
    long Sleeps() {
        std::lock_guard lock(FMutex);
        return FSleeps;
    }

    HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void*, DWORD disposition, DWORD,
                       HANDLE) override {
        std::lock_guard lock(FMutex);
        FOpenedNames.push_back(name);
        FAccess = access;
        FShare = share;
        FDisposition = disposition;
        const bool fails = std::string(name).empty() || name == FBehaviour.FailingName ||
                           failing(PortCall::CreateFileA);
        // The number advances only on success, so successful opens get 40, 41 and so on, and the
        // log shows which opening a later call belongs to.
        const HANDLE handle = fails ? INVALID_HANDLE_VALUE : FNextHandle++;
        record(PortCall::CreateFileA, handle);
        if (fails)
            setLastError();
        return handle;
    }
    BOOL GetCommState(HANDLE handle, DCB& dcb) override {
        std::lock_guard lock(FMutex);
        record(PortCall::GetCommState, handle);
        if (failing(PortCall::GetCommState))
            return fail();
        dcb = FBehaviour.PortState;
        return 1;
    }
    BOOL SetCommState(HANDLE handle, const DCB& dcb) override {
        std::lock_guard lock(FMutex);
        record(PortCall::SetCommState, handle, dcb.BaudRate);
        // Stored before the outcome is decided, so AppliedStates() also lists settings whose call
        // failed. SetCommTimeouts and SetupComm do the same with theirs.
        FAppliedStates.push_back(dcb);
        return failing(PortCall::SetCommState) ? fail() : 1;
    }
    BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS& timeouts) override {
        std::lock_guard lock(FMutex);
        record(PortCall::GetCommTimeouts, handle);
        if (failing(PortCall::GetCommTimeouts))
            return fail();
        timeouts = FBehaviour.PortTimeouts;
        return 1;
    }
    BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override {
        std::lock_guard lock(FMutex);
        record(PortCall::SetCommTimeouts, handle);
        FAppliedTimeouts.push_back(timeouts);
        return failing(PortCall::SetCommTimeouts) ? fail() : 1;
    }
    BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) override {
        std::lock_guard lock(FMutex);
        record(PortCall::SetupComm, handle, inQueue);
        FQueueSizes = {inQueue, outQueue};
        return failing(PortCall::SetupComm) ? fail() : 1;
    }
    BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) override {
        std::lock_guard lock(FMutex);
        record(PortCall::ClearCommError, handle);
        if (FBehaviour.ClearCommErrorFails)
            return fail();
        *errors = 0;
        *status = COMSTAT{};
        // A ReportedWaiting of 10 with 3 bytes in Incoming announces 10, yet ReadFile still
        // delivers only 3.
        status->cbInQue = FBehaviour.ReportedWaiting
                              ? FBehaviour.ReportedWaiting
                              : static_cast<DWORD>(FBehaviour.Incoming.size());
        return 1;
    }
    BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read, void*) override {
        std::lock_guard lock(FMutex);
        record(PortCall::ReadFile, handle, count);
        *read = 0;
        if (FBehaviour.ReadFails)
            return fail();
        // Never blocks: with "ABCDE" waiting and a count of 3 it hands out "ABC" and keeps "DE"
        // for the next call. With nothing waiting it succeeds with 0 bytes read.
        const size_t n = std::min<size_t>(count, FBehaviour.Incoming.size());
        std::memcpy(buffer, FBehaviour.Incoming.data(), n);
        FBehaviour.Incoming.erase(0, n);
        *read = static_cast<DWORD>(n);
        return 1;
    }
    BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* written, void*) override {
        std::lock_guard lock(FMutex);
        // The buffer must hold at least one byte, as the first is read whatever the count.
        const char byte = *static_cast<const char*>(buffer);
        record(PortCall::WriteFile, handle, static_cast<unsigned char>(byte));
        *written = 0;
        // With a setting of 2, attempts one and two fail and the third succeeds. The success
        // resets the counter, so the next write again fails twice. Both 0 and -1 let every write
        // through.
        if (FBehaviour.WriteFailuresBeforeSuccess >= 0 &&
            FFailuresOfThisByte < FBehaviour.WriteFailuresBeforeSuccess) {
            ++FFailuresOfThisByte;
            return fail();
        }
        FFailuresOfThisByte = 0;
        FWritten.append(static_cast<const char*>(buffer), count);
        *written = count;
        return 1;
    }
    BOOL CloseHandle(HANDLE handle) override {
        std::lock_guard lock(FMutex);
        record(PortCall::CloseHandle, handle);
        return FBehaviour.CloseSucceeds ? 1 : fail();
    }
    BOOL PurgeComm(HANDLE handle, DWORD flags) override {
        std::lock_guard lock(FMutex);
        record(PortCall::PurgeComm, handle, flags);
        return 1;
    }
    DWORD GetLastError() override {
        std::lock_guard lock(FMutex);
        return FLastError;
    }
    void Sleep(DWORD) override {
        {
            std::lock_guard lock(FMutex);
            record(PortCall::Sleep, INVALID_HANDLE_VALUE);
            ++FSleeps;
        }
        // Notifying and pausing happen outside the lock, so a waiting test can take the mutex at
        // once. The requested duration is ignored.
        FSlept.notify_all();
        // A real pause keeps the loop from hogging a core while a test waits.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    InputWait WaitForInput(HANDLE handle, DWORD timeoutMs) override {
        std::unique_lock lock(FMutex);
        if (FBehaviour.WaitFindsLineGone)
            return InputWait::LineGone;
        if (!FBehaviour.BlockingWait) {
            // The base version must run without the lock, because any locking override it calls
            // would otherwise deadlock on FMutex.
            lock.unlock();
            return ISerialApi::WaitForInput(handle, timeoutMs);
        }
        // Other threads can see this flag set only once wait_for has released the mutex, so
        // WaitUntilWaiting() returning true means the loop really did block.
        FInWait = true;
        FWaitChanged.notify_all();
        const bool ended = FWaitChanged.wait_for(lock, std::chrono::seconds(60), [&] {
            return FInterrupts > 0 || !FBehaviour.Incoming.empty();
        });
        // Several interrupts collapse into one wake-up, and one sent before the wait began ends it
        // immediately. They are used up even if incoming bytes ended the wait.
        FInterrupts = 0;
        FInWait = false;
        if (!ended)
            ++FWaitsNobodyEnded;
        return InputWait::Ended;
    }
    void InterruptWait(HANDLE) override {
        {
            std::lock_guard lock(FMutex);
            ++FInterrupts;
        }
        // The condition variable is shared by the blocked loop and by WaitUntilWaiting(), so
        // waking just one thread could pick the wrong one.
        FWaitChanged.notify_all();
    }

    // Readable without a lock of their own, so look at them when the thread is idle or while
    // holding Lock(). They keep the values of the latest call, even a failed one.
    DWORD FAccess = 0, FShare = 0, FDisposition = 0;
    std::pair<DWORD, DWORD> FQueueSizes{0, 0};

private:
    // Consulted only by the open, state, timeout and queue-size calls. ClearCommError, ReadFile,
    // WriteFile and CloseHandle have their own switches, and naming them in FailingCall has no
    // effect.
    bool failing(PortCall call) const { return FBehaviour.FailingCall == call; }
    void record(PortCall call, HANDLE handle, DWORD value = 0) {
        FCalls.push_back({call, handle, value});
    }
    // The reason the failing call leaves, for GetLastError.
    void setLastError() { FLastError = static_cast<DWORD>(FBehaviour.FailingError); }
    // Expects FMutex to be held. Successful calls do not clear FLastError, so GetLastError keeps
    // reporting the latest failure.
    BOOL fail() {
        setLastError();
        return 0;
    }

    std::mutex FMutex;
    std::condition_variable FSlept;
    std::condition_variable FWaitChanged;
    bool FInWait = false;
    long FWaitsNobodyEnded = 0;
    int FInterrupts = 0; // kept until a wait consumes them, as an event counter is
    Behaviour FBehaviour;
    std::vector<RecordedCall> FCalls;
    std::vector<std::string> FOpenedNames;
    std::vector<DCB> FAppliedStates;
    std::vector<COMMTIMEOUTS> FAppliedTimeouts;
    std::string FWritten;
    HANDLE FNextHandle = 40;
    int FFailuresOfThisByte = 0;
    DWORD FLastError = 0;
    long FSleeps = 0;
};
