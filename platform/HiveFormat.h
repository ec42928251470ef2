#pragma once
/* The REGEDIT4 text of a registry hive, as the registry editors of Windows and Wine
   import and export it:

     REGEDIT4

     [HKEY_CURRENT_USER\Software\Example]
     "Text"="C:\\data \"quoted\""
     "Count"=dword:0000002a
     "Raw"=hex:01,02,\
       03
     @="the default value"
*/
// Key paths are full paths that begin with a root name ("HKEY_CURRENT_USER\...").
// Value data are kept as raw bytes in a std::string (8-bit, no code-page conversion).
// Besides what is written here, the reader accepts what an import file may hold: lines
// ending in LF alone, leading blanks, comments (';'), blank lines, sections in any order
// and repeated (their values merge), a key deletion "[-path]" and a value deletion
// "name"=-, which remove what the lines above them created, exactly as an import would.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hive {

struct Value {
    std::string Name; // "" is the key's default value ("@")
    uint32_t Type = 0;
    std::string Data;
};

struct Key {
    std::string Path;
    std::vector<Value> Values;

    const Value* FindValue(std::string_view name) const;
    // Replaces the data and type of a value of that name (which keeps the case it was
    // created with), or appends a new value.
    void SetValue(std::string_view name, uint32_t type, std::string data);
    bool DeleteValue(std::string_view name);
};

// A whole hive; every key's parents are keys of their own (roots excepted).
class Hive {
public:
    const std::vector<Key>& Keys() const { return FKeys; }
    const Key* FindKey(std::string_view path) const;
    Key* FindKey(std::string_view path);
    // True for a root name and for every key of the hive.
    bool KeyExists(std::string_view path) const;
    // The key, created with its missing parents (appended in order) when absent.
    Key& CreateKey(std::string_view path);
    // Removes the key and all keys below it.
    void DeleteKey(std::string_view path);

private:
    void Reindex();

    std::vector<Key> FKeys;
    std::unordered_map<std::string, size_t> FIndex; // by path folded to lower case
};

// One value line as it stands in the text; decode it with DecodeName and DecodeData.
struct ValueToken {
    enum class Form { Text, Dword, Hex, Deletion };
    bool IsDefault = false; // "@"
    std::string_view Name;  // the escaped name between the quotes
    Form Form = Form::Text;
    uint32_t Type = 0;     // REG_SZ for text, REG_DWORD for dword, N for hex(N)
    std::string_view Data; // text: escaped, between the quotes; dword: the digits;
                           // hex: the byte list with its continuation lines
};

std::string DecodeName(const ValueToken& token);
std::string DecodeData(const ValueToken& token);

// Receives what the text holds, line by line. Paths are as written (trimmed, without a
// trailing backslash).
class HiveVisitor {
public:
    virtual ~HiveVisitor() = default;
    virtual void Section(std::string_view path) = 0;
    virtual void KeyDeletion(std::string_view path) = 0;
    virtual void ValueLine(const ValueToken& token) = 0; // value deletions included
};

// False when the text is not a REGEDIT4 hive; the visitor may have seen part of it.
bool ParseHiveText(std::string_view text, HiveVisitor& visitor);
std::optional<Hive> ParseHive(std::string_view text);

// What one key holds, read without building the whole hive.
struct KeySnapshot {
    bool Exists = false;
    hive::Key Values; // its values; the path is the one asked for
};
// nullopt when the text is not a hive.
std::optional<KeySnapshot> ReadKey(std::string_view text, std::string_view path);

// The text of the hive: CR LF line ends, sections in the hive's order, each followed by
// a blank line.
std::string SerialiseHive(const Hive& hive);

// REG_DWORD data: the number's bytes, least significant first. Data of fewer than four
// bytes are read as the number's low bytes; longer data are the caller's to refuse.
std::string DwordData(uint32_t value);
uint32_t DwordValue(std::string_view data);

// Names compare without regard to ASCII case.
bool NamesEqual(std::string_view a, std::string_view b);
// True when path is ancestor itself or lies below it.
bool PathWithin(std::string_view path, std::string_view ancestor);

} // namespace hive
