#pragma once
// A serial device that exists only in the test: the names it is told to accept open,
// every other name fails. It records the names asked for and the handles closed, so a
// test can see a connection move from one port to another. Nothing is ever waiting to
// be read.

#include "platform/CommPort.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class NamedPortsSerialApi : public ISerialApi {
public:
    explicit NamedPortsSerialApi(std::set<std::string> openable) : FOpenable(std::move(openable)) {}

    std::vector<std::string> OpenRequests() const {
        std::lock_guard lock(FMutex);
        return FOpenRequests;
    }
    std::vector<std::string> ClosedNames() const {
        std::lock_guard lock(FMutex);
        return FClosedNames;
    }

    HANDLE CreateFileA(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) override {
        std::lock_guard lock(FMutex);
        FOpenRequests.emplace_back(name);
        if (!FOpenable.contains(name))
            return INVALID_HANDLE_VALUE;
        const HANDLE handle = FNextHandle++;
        FOpenNames[handle] = name;
        return handle;
    }
    BOOL CloseHandle(HANDLE handle) override {
        std::lock_guard lock(FMutex);
        const auto open = FOpenNames.find(handle);
        if (open == FOpenNames.end())
            return 0;
        FClosedNames.push_back(open->second);
        FOpenNames.erase(open);
        return 1;
    }
    BOOL GetCommState(HANDLE, DCB& dcb) override {
        dcb = DCB{};
        return 1;
    }
    BOOL SetCommState(HANDLE, const DCB&) override { return 1; }
    BOOL GetCommTimeouts(HANDLE, COMMTIMEOUTS& timeouts) override {
        timeouts = COMMTIMEOUTS{};
        return 1;
    }
    BOOL SetCommTimeouts(HANDLE, const COMMTIMEOUTS&) override { return 1; }
    BOOL SetupComm(HANDLE, DWORD, DWORD) override { return 1; }
    BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* status) override {
        if (errors)
            *errors = 0;
        if (status)
            *status = COMSTAT{};
        return 1;
    }
    BOOL ReadFile(HANDLE, void*, DWORD, DWORD* read, void*) override {
        if (read)
            *read = 0;
        return 1;
    }
    BOOL WriteFile(HANDLE, const void*, DWORD count, DWORD* written, void*) override {
        if (written)
            *written = count;
        return 1;
    }
    BOOL PurgeComm(HANDLE, DWORD) override { return 1; }
    // Only an open fails here, and the thread does not ask why.
    DWORD GetLastError() override { return ENOENT; }
    void Sleep(DWORD milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    mutable std::mutex FMutex;
    const std::set<std::string> FOpenable;
    std::vector<std::string> FOpenRequests;
    std::vector<std::string> FClosedNames;
    std::map<HANDLE, std::string> FOpenNames;
    HANDLE FNextHandle = 100;
};
