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
template <class Store> static bool WriteValue(uint32_t root, const AnsiString& key, Store&& store) {
    const auto registry = NewRegistry(root);
    bool result = true;
    try {
        if (registry->OpenKey(key, true))
            store(*registry);
    } catch (...) {
        result = false;
    }
    return result;
}

// The reads: the stored value when there is one; otherwise the caller's value is
// written in its place (by the paired write) and the result is false. A key that may be
// read but not written (a read-only settings file or folder) is read all the same.
template <class Fetch, class StoreDefault>
static bool ReadValue(uint32_t root, const AnsiString& key, Fetch&& fetch,
                      StoreDefault&& storeDefault) {
    const auto registry = NewRegistry(root);
    bool result = false;
    try {
        if (registry->KeyExists(key)) {
            if (!registry->OpenKey(key, false))
                registry->OpenKeyReadOnly(key);
            fetch(*registry);
            result = true;
        } else {
            storeDefault();
        }
    } catch (...) {
        storeDefault();
        result = false;
    }
    return result;
}

bool TFormPosReg::WriteBool(const AnsiString& Key, const AnsiString& ValueName, const bool& Value) {
    return WriteValue(FRootKey, Key,
                      [&](TRegistry& registry) { registry.WriteBool(ValueName, Value); });
}

bool TFormPosReg::ReadBool(const AnsiString& Key, const AnsiString& ValueName, bool& Value) {
    return ReadValue(
        FRootKey, Key,
        [&](TRegistry& registry) {
            const bool stored = registry.ReadBool(ValueName);
            Value = stored;
        },
        [&] { WriteBool(Key, ValueName, Value); });
}

bool TFormPosReg::WriteInteger(const AnsiString& Key, const AnsiString& ValueName,
                               const int32_t& Value) {
    return WriteValue(FRootKey, Key,
                      [&](TRegistry& registry) { registry.WriteInteger(ValueName, Value); });
}

bool TFormPosReg::ReadInteger(const AnsiString& Key, const AnsiString& ValueName, int32_t& Value) {
    return ReadValue(
        FRootKey, Key,
        [&](TRegistry& registry) {
            const int32_t stored = registry.ReadInteger(ValueName);
            Value = stored;
        },
        [&] { WriteInteger(Key, ValueName, Value); });
}

bool TFormPosReg::WriteString(const AnsiString& Key, const AnsiString& ValueName,
                              const AnsiString& Value) {
    return WriteValue(FRootKey, Key,
                      [&](TRegistry& registry) { registry.WriteString(ValueName, Value); });
}

bool TFormPosReg::ReadString(const AnsiString& Key, const AnsiString& ValueName,
                             AnsiString& Value) {
    return ReadValue(
        FRootKey, Key,
        [&](TRegistry& registry) {
            AnsiString stored = registry.ReadString(ValueName);
            Value = std::move(stored);
        },
        [&] { WriteString(Key, ValueName, Value); });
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
