#pragma once
// The class library's registry object over a per-user hive file:
// $XDG_CONFIG_HOME/tiravel/HKEY_CURRENT_USER.reg ($HOME/.config when XDG_CONFIG_HOME is
// unset or empty), in the REGEDIT4 text format. Only HKEY_CURRENT_USER exists.
// Nothing is cached: every operation reads the file afresh; every change replaces the
// file atomically under a lock. A file that cannot be parsed is renamed aside to
// HKEY_CURRENT_USER.reg.bad-<timestamp> and an empty hive takes its place.

#include "platform/SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

constexpr uint32_t REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4;

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class TRegistry {
public:
    TRegistry(); // root HKEY_CURRENT_USER, full access, no key open
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRootKey(HKEY root);

    // Key paths are relative to the open key, or to the root when none is open or the
    // path begins with a backslash. Names compare without regard to ASCII case.
    // True when the key exists and could be opened for reading; opens nothing, raises
    // nothing.
    bool KeyExists(const AnsiString& key);
    // Opens the key for full access; with canCreate the key and its missing parents are
    // created. False (no error) when the key is absent and not to be created, or when
    // full access is refused (the hive cannot be written); GetLastError tells why
    // (ENOENT for an absent key, EINVAL for a name no key can have).
    bool OpenKey(const AnsiString& key, bool canCreate);
    // Opens an existing key for reading only, also in a hive that cannot be written;
    // writes to it raise. False when the key is absent or its name is not valid.
    bool OpenKeyReadOnly(const AnsiString& key);
    void CloseKey();
    // The names of the open key's values; empty when no key is open.
    std::vector<AnsiString> GetValueNames();

    // Raise ERegistryException when no key is open, the value is absent, its type is
    // not REG_DWORD or its data are longer than 4 bytes (shorter data are read as the
    // low bytes of the number).
    int32_t ReadInteger(const AnsiString& name);
    bool ReadBool(const AnsiString& name);
    // REG_SZ or REG_EXPAND_SZ (unexpanded) up to the first NUL; "" when no key is open,
    // the value is absent or its data are empty; raises for data of any other type.
    AnsiString ReadString(const AnsiString& name);

    // Store the value, replacing one of any type; raise ERegistryException when no key
    // is open, it is open for reading only, or the hive cannot be written.
    void WriteInteger(const AnsiString& name, int32_t value);
    void WriteBool(const AnsiString& name, bool value);
    void WriteString(const AnsiString& name, const AnsiString& value);

    // Beyond what the value store needs: tests look at and set up the hive with these.
    // The open key's path below the root ("" for the root itself).
    AnsiString CurrentPath() const;
    // Store raw data of any type (REG_EXPAND_SZ text with its NUL, REG_BINARY bytes, …);
    // raises as WriteInteger.
    void WriteData(const AnsiString& name, uint32_t type, const std::string& data);

private:
    // The full hive path of key (relative to the open key unless it begins with a
    // backslash); "" when the key lies outside HKEY_CURRENT_USER or its name is not
    // valid (an empty name between backslashes, a control byte, a blank at the end of a
    // name).
    AnsiString FullPath(const AnsiString& key) const;
    AnsiString OpenFullPath() const;
    struct OpenValue;
    OpenValue ReadOpenValue(const AnsiString& name);

    void OpenAt(const AnsiString& fullPath, bool readOnly);
    // Raises unless a key is open for full access.
    void RequireWritableKey() const;

    HKEY FRootKey;
    bool FKeyOpen = false;
    bool FReadOnly = false;
    AnsiString FCurrentKey;
};
