#pragma once
// The process-wide registry value store: reads and writes single bool, integer and
// string values under keys of the current user's registry. Reads never fail towards
// the caller: when a value cannot be read, the caller's value is stored in its place
// and the result is false. A key that can be read but not written gives its values.

#include "platform/SysUtils.h"

#include <cstdint>
#include <mutex>

class TFormPosReg {
public:
    TFormPosReg();
    virtual ~TFormPosReg();

    bool WriteBool(const AnsiString& Key, const AnsiString& ValueName, const bool& Value);
    bool ReadBool(const AnsiString& Key, const AnsiString& ValueName, bool& Value);
    bool WriteInteger(const AnsiString& Key, const AnsiString& ValueName, const int32_t& Value);
    bool ReadInteger(const AnsiString& Key, const AnsiString& ValueName, int32_t& Value);
    bool WriteString(const AnsiString& Key, const AnsiString& ValueName, const AnsiString& Value);
    bool ReadString(const AnsiString& Key, const AnsiString& ValueName, AnsiString& Value);
    // True when the key exists and changes to it can be stored; false leaves the reason
    // in GetLastError.
    bool KeyWritable(const AnsiString& Key);

private:
    uint32_t FRootKey;
};

class TThreadSafe {
public:
    TThreadSafe();
    virtual ~TThreadSafe();
    void Lock();
    void Unlock();

private:
    std::recursive_mutex FCriticalSection;
};

// The one store of the process, created on the first call under the lock. The caller
// does not own it.
TFormPosReg* FormPosReg();
