#pragma once
// The machine's serial devices, with a count of what the receive loop does with them.

#include "CommPort.h"

#include <atomic>

class SpySerialApi : public ISerialApi {
public:
    long Sleeps() const { return FSleeps.load(); }
    long Polls() const { return FPolls.load(); }
    // Polls that followed the previous poll without a sleep between them.
    long PollsWithoutSleep() const { return FPollsWithoutSleep.load(); }
    HANDLE LastOpened() const { return FLastOpened.load(); }

    HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override {
        const HANDLE handle =
            FReal.CreateFileA(name, access, share, security, disposition, flags, templateFile);
        if (handle != INVALID_HANDLE_VALUE)
            FLastOpened = handle;
        return handle;
    }
    BOOL GetCommState(HANDLE h, DCB& dcb) override { return FReal.GetCommState(h, dcb); }
    BOOL SetCommState(HANDLE h, const DCB& dcb) override { return FReal.SetCommState(h, dcb); }
    BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t) override { return FReal.GetCommTimeouts(h, t); }
    BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override {
        return FReal.SetCommTimeouts(h, t);
    }
    BOOL SetupComm(HANDLE h, DWORD in, DWORD out) override { return FReal.SetupComm(h, in, out); }
    BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* status) override {
        ++FPolls;
        if (!FSleptSincePoll.exchange(false))
            ++FPollsWithoutSleep;
        return FReal.ClearCommError(h, errors, status);
    }
    BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read, void* o) override {
        return FReal.ReadFile(h, buffer, count, read, o);
    }
    BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written, void* o) override {
        return FReal.WriteFile(h, buffer, count, written, o);
    }
    BOOL CloseHandle(HANDLE h) override { return FReal.CloseHandle(h); }
    void Sleep(DWORD ms) override {
        FReal.Sleep(ms);
        ++FSleeps;
        FSleptSincePoll = true;
    }
    // Forwarded, so that the loop waits on the port exactly as it does with the real
    // device.
    void WaitForInput(HANDLE h, DWORD timeoutMs) override { FReal.WaitForInput(h, timeoutMs); }
    void InterruptWait(HANDLE h) override { FReal.InterruptWait(h); }

private:
    ISerialApi& FReal = SystemSerialApi();
    std::atomic<long> FSleeps{0};
    std::atomic<long> FPolls{0};
    std::atomic<long> FPollsWithoutSleep{0};
    std::atomic<bool> FSleptSincePoll{true};
    std::atomic<HANDLE> FLastOpened{INVALID_HANDLE_VALUE};
};
