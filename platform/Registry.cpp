/*
 * Carries out registry calls as reads and updates of a hive file. A TRegistry holds a root, the
 * open key's path and a read-only flag, but no handle, so a key can vanish from the file while it
 * is open here. The opening calls pass their argument through FullPath, where "" means refusal,
 * and OpenAt then records the path that later reads and writes use. A refused open returns false,
 * while ReadInteger and the writes raise when they cannot be carried out.
 */
#include "platform/Registry.h"

#include "platform/HiveFile.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr const char* RootName = "HKEY_CURRENT_USER";

[[noreturn]] void Fail(const AnsiString& message) {
    throw ERegistryException(message);
}

// The file layer reports operating-system errors; callers of the registry see its own,
// and GetLastError the system's reason.
template <class Operation> auto AsRegistryError(Operation&& operation) {
    // Only std::system_error is translated; anything else the operation throws passes through as
    // it is.
    try {
        return operation();
    } catch (const std::system_error& error) {
        SetLastError(error.code().value());
        throw ERegistryException(error.what());
    }
}

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool Refused(int error) {
    SetLastError(error);
    return false;
}

// Names below the root: not empty, no control bytes, no blank at the end (a section
// line could not hold them: its reader drops the blanks before the closing bracket).
bool ValidRelativePath(std::string_view path) {
    if (path.empty())
        return true;
    size_t start = 0;
    for (;;) {
        const size_t separator = path.find('\\', start);
        // At the last name separator is npos, and substr clamps the oversized count to what
        // remains: "A\B" gives "A", then "B".
        const std::string_view name = path.substr(start, separator - start);
        if (name.empty() || name.back() == ' ' || name.back() == '\t')
            return false;
        for (char c : name) {
            // Where char is signed, bytes from 0x80 up would be negative without the cast and be
            // refused as control bytes.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        }
        if (separator == std::string_view::npos)
            return true;
        start = separator + 1;
    }
}

AnsiString JoinPath(const AnsiString& base, std::string_view relative) {
    if (base.empty())
        return AnsiString(relative);
    if (relative.empty())
        return base;
    return base + "\\" + AnsiString(relative);
}

AnsiString WithRoot(const AnsiString& relative) {
    return relative.empty() ? AnsiString(RootName) : AnsiString(RootName) + "\\" + relative;
}

hive::KeySnapshot ReadKeyAt(const AnsiString& fullPath) {
    return AsRegistryError([&] { return hive::ReadKeyNow(hive::CurrentLocation(), fullPath); });
}

} // namespace

struct TRegistry::OpenValue {
    bool Found = false;
    uint32_t Type = REG_NONE;
    std::string Data;
};

TRegistry::TRegistry() : FRootKey(HKEY_CURRENT_USER) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
    // FCurrentKey does not record its root, so a key left open would still be read under
    // HKEY_CURRENT_USER after the change.
    CloseKey();
    FRootKey = root;
}

// With "Software" open, "Example\" gives HKEY_CURRENT_USER\Software\Example, while "\Example"
// starts at the root. An empty key names the open key itself. Just one trailing backslash is
// dropped; after a second, the last name is empty and the path is refused.
AnsiString TRegistry::FullPath(const AnsiString& key) const {
    if (FRootKey != HKEY_CURRENT_USER)
        return "";
    std::string_view relative = key;
    AnsiString base;
    if (!relative.empty() && relative.front() == '\\')
        relative.remove_prefix(1);
    else if (FKeyOpen)
        base = FCurrentKey;
    if (!relative.empty() && relative.back() == '\\')
        relative.remove_suffix(1);
    if (!ValidRelativePath(relative))
        return "";
    return WithRoot(JoinPath(base, relative));
}

AnsiString TRegistry::OpenFullPath() const {
    return WithRoot(FCurrentKey);
}

bool TRegistry::KeyExists(const AnsiString& key) {
    try {
        const AnsiString path = FullPath(key);
        return !path.empty() && hive::ReadKeyNow(hive::CurrentLocation(), path).Exists;
    } catch (const std::system_error& error) {
        return Refused(error.code().value());
    } catch (...) {
        return false;
    }
}

bool TRegistry::OpenKey(const AnsiString& key, bool canCreate) {
    const AnsiString path = FullPath(key);
    if (path.empty())
        return Refused(EINVAL);
    try {
        const hive::HiveLocation where = hive::CurrentLocation();
        // Asked even when the key already exists, because full access promises later writes. errno
        // is taken at once, before another call can change it.
        if (!hive::HiveWritable(where))
            return Refused(errno);
        if (!hive::ReadKeyNow(where, path).Exists) {
            if (!canCreate)
                return Refused(ENOENT);
            hive::UpdateHive(where, [&path](hive::Hive& hive) {
                // The key may have been created by another process since the read above, so the
                // test is repeated inside the update; false reports that nothing changed.
                if (hive.KeyExists(path))
                    return false;
                hive.CreateKey(path);
                return true;
            });
        }
    } catch (const std::system_error& error) {
        return Refused(error.code().value());
    } catch (...) {
        return false;
    }
    // Reached only on success: a refused open leaves the key that was open before, which FullPath
    // may have needed as its base.
    OpenAt(path, false);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const AnsiString& key) {
    const AnsiString path = FullPath(key);
    if (path.empty())
        return Refused(EINVAL);
    try {
        if (!hive::ReadKeyNow(hive::CurrentLocation(), path).Exists)
            return Refused(ENOENT);
    } catch (const std::system_error& error) {
        return Refused(error.code().value());
    }
    OpenAt(path, true);
    return true;
}

void TRegistry::OpenAt(const AnsiString& fullPath, bool readOnly) {
    FKeyOpen = true;
    FReadOnly = readOnly;
    // Cuts the root's 17 characters and the backslash, so HKEY_CURRENT_USER\Software leaves
    // "Software". The root alone has nothing after it and gives "", where substr would start past
    // the end.
    FCurrentKey = fullPath.size() > std::string_view(RootName).size()
                      ? fullPath.substr(std::string_view(RootName).size() + 1)
                      : AnsiString();
}

void TRegistry::CloseKey() {
    FKeyOpen = false;
    FReadOnly = false;
    FCurrentKey.clear();
}

void TRegistry::RequireWritableKey() const {
    if (!FKeyOpen)
        Fail("no registry key is open");
    if (FReadOnly) {
        SetLastError(EACCES);
        Fail("the registry key " + OpenFullPath() + " is open for reading only");
    }
}

AnsiString TRegistry::CurrentPath() const {
    return FCurrentKey;
}

// A vanished key raises here, but an absent value comes back with Found false, so that each reader
// can decide: ReadInteger raises, ReadString returns "".
TRegistry::OpenValue TRegistry::ReadOpenValue(const AnsiString& name) {
    if (!FKeyOpen)
        Fail("no registry key is open");
    const hive::KeySnapshot snapshot = ReadKeyAt(OpenFullPath());
    if (!snapshot.Exists)
        Fail("the registry key " + OpenFullPath() + " no longer exists");
    const hive::Value* value = snapshot.Values.FindValue(name);
    if (!value)
        return {};
    // value points into the local snapshot, so the data must be copied out before returning.
    return OpenValue{true, value->Type, value->Data};
}

std::vector<AnsiString> TRegistry::GetValueNames() {
    std::vector<AnsiString> names;
    if (!FKeyOpen)
        return names;
    // The range binds to a member of the temporary snapshot, which keeps the whole snapshot alive
    // until the loop ends.
    for (const hive::Value& value : ReadKeyAt(OpenFullPath()).Values.Values)
        names.push_back(value.Name);
    return names;
}

int32_t TRegistry::ReadInteger(const AnsiString& name) {
    const OpenValue value = ReadOpenValue(name);
    if (!value.Found)
        Fail("the registry value '" + name + "' does not exist");
    if (value.Type != REG_DWORD || value.Data.size() > 4)
        Fail("invalid data type for '" + name + "'");
    // The cast restores the sign: bytes FF FF FF FF read as 4294967295 and become -1, which
    // WriteInteger stores as the same four bytes.
    return static_cast<int32_t>(hive::DwordValue(value.Data));
}

bool TRegistry::ReadBool(const AnsiString& name) {
    return ReadInteger(name) != 0;
}

AnsiString TRegistry::ReadString(const AnsiString& name) {
    if (!FKeyOpen)
        return "";
    const OpenValue value = ReadOpenValue(name);
    if (!value.Found || value.Data.empty())
        return "";
    if (value.Type != REG_SZ && value.Type != REG_EXPAND_SZ)
        Fail("invalid data type for '" + name + "'");
    // Data without a NUL are returned whole, as find then gives npos.
    return value.Data.substr(0, value.Data.find('\0'));
}

void TRegistry::WriteData(const AnsiString& name, uint32_t type, const std::string& data) {
    RequireWritableKey();
    if (name.find('\0') != AnsiString::npos)
        Fail("a registry value name cannot hold a NUL");
    const AnsiString path = OpenFullPath();
    AsRegistryError([&] {
        hive::UpdateHive(hive::CurrentLocation(), [&](hive::Hive& hive) {
            // Must come before CreateKey, which would otherwise bring back a key deleted since it
            // was opened. After this test CreateKey merely fetches the existing key for changing.
            if (!hive.KeyExists(path))
                Fail("the registry key " + path + " no longer exists");
            hive::Key& key = hive.CreateKey(path);
            const hive::Value* old = key.FindValue(name);
            if (old && old->Type == type && old->Data == data)
                return false; // unchanged: the file is left alone
            key.SetValue(name, type, data);
            return true;
        });
    });
}

void TRegistry::WriteInteger(const AnsiString& name, int32_t value) {
    WriteData(name, REG_DWORD, hive::DwordData(static_cast<uint32_t>(value)));
}

void TRegistry::WriteBool(const AnsiString& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const AnsiString& name, const AnsiString& value) {
    // The NUL is part of the stored data: "abc" becomes four bytes, and ReadString cuts it off
    // again.
    WriteData(name, REG_SZ, value + '\0');
}
