#include "registry/Formposreg.h"

#include "platform/Registry.h"

#include <memory>

namespace {

// Process-wide objects, in the order of their creation; they are destroyed in the
// reverse order, the lock first, then the holder, which deletes the instance.
std::unique_ptr<TFormPosReg> Instance;
TThreadSafe InstanceLock;

class ScopedLock {
public:
    explicit ScopedLock(TThreadSafe& lock) : FLock(lock) { FLock.Lock(); }
    ~ScopedLock() { FLock.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    TThreadSafe& FLock;
};

std::unique_ptr<TRegistry> NewRegistry(uint32_t root) {
    auto registry = std::make_unique<TRegistry>();
    registry->SetRootKey(root);
    return registry;
}

} // namespace

TFormPosReg::TFormPosReg() : FRootKey(HKEY_CURRENT_USER) {}

TFormPosReg::~TFormPosReg() = default;

// The writes: a key that cannot be opened or created is no error (true, nothing
// written); an error while opening or writing gives false.
template <class T, class Store>
static bool WriteValue(uint32_t root, const AnsiString& key, const AnsiString& name, const T& value,
                       Store store) {
    const auto registry = NewRegistry(root);
    bool result = true;
    try {
        if (registry->OpenKey(key, true))
            ((*registry).*store)(name, value);
    } catch (...) {
        result = false;
    }
    return result;
}

// The reads: the stored value when there is one; otherwise the caller's value is
// written in its place (by the paired write) and the result is false. A key that may be
// read but not written (a read-only settings file or folder) is read all the same.
template <class T>
static bool ReadValue(TFormPosReg& store, uint32_t root, const AnsiString& key,
                      const AnsiString& name, T& value, T (TRegistry::*fetch)(const AnsiString&),
                      bool (TFormPosReg::*storeDefault)(const AnsiString&, const AnsiString&,
                                                        const T&)) {
    const auto registry = NewRegistry(root);
    bool result = false;
    try {
        if (registry->KeyExists(key)) {
            if (!registry->OpenKey(key, false))
                registry->OpenKeyReadOnly(key);
            value = ((*registry).*fetch)(name);
            result = true;
        } else {
            (store.*storeDefault)(key, name, value);
        }
    } catch (...) {
        (store.*storeDefault)(key, name, value);
        result = false;
    }
    return result;
}

bool TFormPosReg::WriteBool(const AnsiString& Key, const AnsiString& ValueName, const bool& Value) {
    return WriteValue(FRootKey, Key, ValueName, Value, &TRegistry::WriteBool);
}

bool TFormPosReg::ReadBool(const AnsiString& Key, const AnsiString& ValueName, bool& Value) {
    return ReadValue(*this, FRootKey, Key, ValueName, Value, &TRegistry::ReadBool,
                     &TFormPosReg::WriteBool);
}

bool TFormPosReg::WriteInteger(const AnsiString& Key, const AnsiString& ValueName,
                               const int32_t& Value) {
    return WriteValue(FRootKey, Key, ValueName, Value, &TRegistry::WriteInteger);
}

bool TFormPosReg::ReadInteger(const AnsiString& Key, const AnsiString& ValueName, int32_t& Value) {
    return ReadValue(*this, FRootKey, Key, ValueName, Value, &TRegistry::ReadInteger,
                     &TFormPosReg::WriteInteger);
}

bool TFormPosReg::WriteString(const AnsiString& Key, const AnsiString& ValueName,
                              const AnsiString& Value) {
    return WriteValue(FRootKey, Key, ValueName, Value, &TRegistry::WriteString);
}

bool TFormPosReg::ReadString(const AnsiString& Key, const AnsiString& ValueName,
                             AnsiString& Value) {
    return ReadValue(*this, FRootKey, Key, ValueName, Value, &TRegistry::ReadString,
                     &TFormPosReg::WriteString);
}

bool TFormPosReg::KeyWritable(const AnsiString& Key) {
    const auto registry = NewRegistry(FRootKey);
    try {
        return registry->OpenKey(Key, false);
    } catch (...) {
        return false;
    }
}

TThreadSafe::TThreadSafe() = default;

TThreadSafe::~TThreadSafe() = default;

void TThreadSafe::Lock() {
    FCriticalSection.lock();
}

void TThreadSafe::Unlock() {
    FCriticalSection.unlock();
}

TFormPosReg* FormPosReg() {
    ScopedLock guard(InstanceLock);
    if (!Instance)
        Instance = std::make_unique<TFormPosReg>();
    return Instance.get();
}
