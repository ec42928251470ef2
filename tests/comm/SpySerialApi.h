/*
 * Wraps the system's serial interface so that a test can tell whether, and how often, code touched
 * a port. Each call goes on to the real interface with its arguments unchanged, and its result
 * comes back unchanged. Port calls raise a shared counter before they are forwarded, while
 * GetLastError and Sleep pass through uncounted. Opening a port also records the handle it gave.
 * The counter and the handle are atomic, so one thread can read them while another is using the
 * port.
 */
#pragma once
// The machine's serial devices, with a count of the calls made to them.

#include "platform/CommPort.h"

#include <atomic>

class SpySerialApi : public ISerialApi {
public:
    // Every call but Sleep.
    long PortCalls() const { return FPortCalls.load(); }
    // INVALID_HANDLE_VALUE until an open succeeds. CloseHandle does not reset it, so the handle
    // may already be closed.
    HANDLE LastOpened() const { return FLastOpened.load(); }

    HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override {
        // Counted before the call, so an open that fails counts too.
        ++FPortCalls;
        const HANDLE handle =
            FReal.CreateFileA(name, access, share, security, disposition, flags, templateFile);
        // A failed open leaves the handle of the last successful one in place.
        if (handle != INVALID_HANDLE_VALUE)
            FLastOpened = handle;
        return handle;
    }
    BOOL GetCommState(HANDLE h, DCB& dcb) override {
        ++FPortCalls;
        return FReal.GetCommState(h, dcb);
    }
    BOOL SetCommState(HANDLE h, const DCB& dcb) override {
        ++FPortCalls;
        return FReal.SetCommState(h, dcb);
    }
    BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS& t) override {
        ++FPortCalls;
        return FReal.GetCommTimeouts(h, t);
    }
    BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override {
        ++FPortCalls;
        return FReal.SetCommTimeouts(h, t);
    }
    BOOL SetupComm(HANDLE h, DWORD in, DWORD out) override {
        ++FPortCalls;
        return FReal.SetupComm(h, in, out);
    }
    BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* status) override {
        ++FPortCalls;
        return FReal.ClearCommError(h, errors, status);
    }
    BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read, void* o) override {
        ++FPortCalls;
        return FReal.ReadFile(h, buffer, count, read, o);
    }
    BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written, void* o) override {
        ++FPortCalls;
        return FReal.WriteFile(h, buffer, count, written, o);
    }
    BOOL CloseHandle(HANDLE h) override {
        ++FPortCalls;
        return FReal.CloseHandle(h);
    }
    BOOL PurgeComm(HANDLE h, DWORD flags) override {
        ++FPortCalls;
        return FReal.PurgeComm(h, flags);
    }
    DWORD GetLastError() override { return FReal.GetLastError(); }
    void Sleep(DWORD ms) override { FReal.Sleep(ms); }
    // Forwarded, so that the loop waits on the port exactly as it does with the real
    // device.
    InputWait WaitForInput(HANDLE h, DWORD timeoutMs) override {
        // Counted before waiting, so another thread can see that the wait was requested while it
        // still blocks.
        ++FPortCalls;
        return FReal.WaitForInput(h, timeoutMs);
    }
    void InterruptWait(HANDLE h) override {
        ++FPortCalls;
        FReal.InterruptWait(h);
    }

private:
    ISerialApi& FReal = SystemSerialApi();
    std::atomic<long> FPortCalls{0};
    std::atomic<HANDLE> FLastOpened{INVALID_HANDLE_VALUE};
};
