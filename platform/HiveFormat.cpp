/*
 * Turns REGEDIT4 text into keys and values and back. ParseHiveText walks the text once and hands
 * each section, key deletion and value line to a HiveVisitor as views into that text, checked but
 * not yet decoded, so the text must outlive the tokens. HiveBuilder applies these events to a
 * whole Hive, while KeyReader decodes the values of one key only. Lines take effect in file order,
 * and one malformed line fails the whole text; ParseHive and ReadKey then drop what they had
 * gathered. SerialiseHive writes a Hive back in a form the same parser accepts.
 */
#include "platform/HiveFormat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace hive {
namespace {

constexpr std::string_view Header = "REGEDIT4";
// Skipped when it leads the text; SerialiseHive does not write it back.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view LineEnd = "\r\n";
constexpr uint32_t TypeText = 1;   // REG_SZ
constexpr uint32_t TypeBinary = 3; // REG_BINARY
constexpr uint32_t TypeDword = 4;  // REG_DWORD
// Hex lines are wrapped before they grow past the width the registry editors use.
constexpr size_t HexLineWidth = 76;

constexpr std::array<std::string_view, 6> RootNames = {"HKEY_CLASSES_ROOT",   "HKEY_CURRENT_USER",
                                                       "HKEY_LOCAL_MACHINE",  "HKEY_USERS",
                                                       "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

// Folds ASCII letters only, whatever the locale; bytes of other characters are compared as they
// stand.
char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Makes the keys of the Hive index. It folds just as NamesEqual does, so a lookup in the index and
// a direct comparison agree on which paths are the same.
std::string FoldedPath(std::string_view path) {
    std::string folded(path);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
    return folded;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    return s.substr(pos);
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

// prefix in lower case.
bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (FoldCase(s[i]) != prefix[i])
            return false;
    }
    return true;
}

constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Built at compile time from HexDigitValue; -1 marks a byte that is no digit.
constexpr std::array<int8_t, 256> HexDigitTable = [] {
    std::array<int8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(HexDigitValue(static_cast<char>(c)));
    return table;
}();

int FastHexDigit(char c) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    return HexDigitTable[static_cast<unsigned char>(c)];
}

// A number of 1 to maxDigits hexadecimal digits and nothing else.
std::optional<uint32_t> ParseHexNumber(std::string_view digits, size_t maxDigits) {
    // Callers allow 8 digits, which just fill 32 bits, so the sum below cannot overflow. "1f"
    // gives 1 * 16 + 15 = 31.
    if (digits.empty() || digits.size() > maxDigits)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        const int digit = FastHexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

bool IsRootPath(std::string_view path) {
    return std::any_of(RootNames.begin(), RootNames.end(),
                       [path](std::string_view root) { return NamesEqual(path, root); });
}

// A root name, then names that are not empty, separated by single backslashes.
bool IsValidKeyPath(std::string_view path) {
    // With no separator, substr(0, npos) is the whole path, so a bare root name passes this test.
    const size_t firstSeparator = path.find('\\');
    if (!IsRootPath(path.substr(0, firstSeparator)))
        return false;
    if (firstSeparator == std::string_view::npos)
        return true;
    const std::string_view below = path.substr(firstSeparator + 1);
    return !below.empty() && below.back() != '\\' && below.find("\\\\") == std::string_view::npos;
}

// Lines without their LF and without a CR before it.
class LineReader {
public:
    explicit LineReader(std::string_view text) : FText(text) {}

    // Each line is a view into the one text, so the ends of two lines can be subtracted;
    // ParseHexData relies on that to span several lines.
    bool Next(std::string_view& line) {
        if (FPos >= FText.size())
            return false;
        const void* found = std::memchr(FText.data() + FPos, '\n', FText.size() - FPos);
        const size_t end = found
                               ? static_cast<size_t>(static_cast<const char*>(found) - FText.data())
                               : FText.size();
        line = FText.substr(FPos, end - FPos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // After a last line without LF this is one past the end of the text, which the test at the
        // top of the next call also takes as the end.
        FPos = end + 1;
        return true;
    }

private:
    std::string_view FText;
    size_t FPos = 0;
};

// The position after the quote that closes the one at open; npos when it is not closed.
size_t EndOfQuoted(std::string_view s, size_t open) {
    const char* p = s.data() + open + 1;
    const char* const end = s.data() + s.size();
    for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
        if (!quote)
            return std::string_view::npos;
        // Only a backslash before the quote just found can matter. In "a\"b" with its outer
        // quotes, the quote at 3 is found first, the backslash at 2 moves p to 4, and the quote at
        // 5 closes, so the result is 6.
        const auto* escape = static_cast<const char*>(std::memchr(p, '\\', quote - p));
        if (!escape)
            return static_cast<size_t>(quote - s.data()) + 1;
        p = escape + 2; // the escaped character, whatever it is, does not close
        if (p > end)
            return std::string_view::npos;
    }
}

// Inside quotes: \\ and \" as the registry editors write them, and \n, \r and \0 as
// Wine writes them; any other backslash stands for itself.
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash with nothing after it is kept as a plain character.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char next = s[++i];
        switch (next) {
        case '\\':
        case '"':
            out += next;
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        default:
            // Both characters are kept, so an unknown pair such as \q loses nothing.
            out += '\\';
            out += next;
        }
    }
    return out;
}

// A byte list: items of one or two hex digits separated by commas, blanks around them;
// a backslash at the end of a line continues the list on the next line; a comma may
// stand last. Walked in one pass, since hives hold many such lists.
template <class Emit> bool WalkHexBytes(std::string_view span, Emit&& emit) {
    const char* p = span.data();
    const char* const end = p + span.size();
    // True from an item until a comma or a continued line: "1,2" gives two bytes, but "1 2" is
    // refused because the second digit comes with no separator between.
    bool afterItem = false;
    while (p != end) {
        const char c = *p;
        // The form the registry editors write, "xx,", takes the short road.
        if (!afterItem && end - p >= 3 && p[2] == ',' && FastHexDigit(c) >= 0 &&
            FastHexDigit(p[1]) >= 0) {
            emit(static_cast<char>(FastHexDigit(c) * 16 + FastHexDigit(p[1])));
            // The comma is taken along with the digits, so afterItem rightly stays false.
            p += 3;
            continue;
        }
        if (IsBlank(c)) {
            ++p;
        } else if (c == ',' && afterItem) {
            afterItem = false;
            ++p;
        } else if (c == '\\') {
            ++p;
            while (p != end && IsBlank(*p))
                ++p;
            // The span handed in is raw text across several lines, so the CR that LineReader
            // strips from single lines is still here.
            if (p != end && *p == '\r')
                ++p;
            // Only blanks and a line end may follow a backslash; one in the middle of a line makes
            // the list invalid.
            if (p == end || *p != '\n')
                return false;
            ++p;
            afterItem = false;
        } else if (!afterItem && FastHexDigit(c) >= 0) {
            int value = FastHexDigit(c);
            ++p;
            // A lone digit is a whole byte: "f" gives 0x0f.
            if (p != end && FastHexDigit(*p) >= 0)
                value = value * 16 + FastHexDigit(*p++);
            emit(static_cast<char>(value));
            afterItem = true;
        } else {
            return false;
        }
    }
    // An empty list is valid and gives a value without data. On failure, bytes before the bad
    // place have already been emitted, so a caller that has not checked the list must heed the
    // result.
    return true;
}

bool IsAllBlank(std::string_view s) {
    return TrimLeft(s).empty();
}

bool ParseSectionLine(std::string_view line, HiveVisitor& visitor, bool& valuesApply) {
    // The last bracket closes the section, so a key name may itself hold ']'. Nothing but blanks
    // may follow, not even a comment.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || !IsAllBlank(line.substr(close + 1)))
        return false;
    // The caller has seen '[' at position 0, so close is at least 1 and the length cannot wrap.
    std::string_view inner = line.substr(1, close - 1);
    const bool deletion = !inner.empty() && inner.front() == '-';
    if (deletion)
        inner.remove_prefix(1);
    std::string_view path = Trim(inner);
    // One trailing backslash is forgiven and dropped; a second would remain and fail the path
    // check.
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (!IsValidKeyPath(path))
        return false;
    if (deletion)
        visitor.KeyDeletion(path);
    else
        visitor.Section(path);
    // Tells ParseHiveText whether the value lines up to the next section line reach the visitor.
    valuesApply = !deletion;
    return true;
}

// After "hex" or "hex(N)": the type and the position after the colon.
bool ParseHexType(std::string_view rest, ValueToken& token, size_t& dataStart) {
    // Position just after "hex". Without a number in brackets the data is binary.
    size_t pos = 3;
    token.Type = TypeBinary;
    if (pos < rest.size() && rest[pos] == '(') {
        const size_t close = rest.find(')', pos);
        if (close == std::string_view::npos)
            return false;
        // The type is written in hex as well: "hex(10):" means type 16. AppendHexPrefix writes it
        // the same way.
        const auto type = ParseHexNumber(rest.substr(pos + 1, close - pos - 1), 8);
        if (!type)
            return false;
        token.Type = *type;
        pos = close + 1;
    }
    if (pos >= rest.size() || rest[pos] != ':')
        return false;
    dataStart = pos + 1;
    return true;
}

// The byte list starts in rest and goes on over the lines that follow a backslash.
bool ParseHexData(std::string_view rest, LineReader& lines, ValueToken& token) {
    size_t dataStart = 0;
    if (!ParseHexType(rest, token, dataStart))
        return false;
    const std::string_view first = rest.substr(dataStart);
    std::string_view last = first;
    // Blanks may follow the backslash, as WalkHexBytes allows too. Taking the lines from the
    // shared reader keeps ParseHiveText from seeing them as value lines.
    while (!TrimRight(last).empty() && TrimRight(last).back() == '\\') {
        // The text ends where a continued line was promised.
        if (!lines.Next(last))
            return false;
    }
    token.Form = ValueToken::Form::Hex;
    // Runs from the first byte on the value's own line to the end of the last line, with the
    // backslashes and line ends between them still inside.
    token.Data = std::string_view(first.data(),
                                  static_cast<size_t>(last.data() + last.size() - first.data()));
    // A dry run that drops the bytes: it proves the list well formed now, so DecodeData can walk
    // it later without checking.
    return WalkHexBytes(token.Data, [](char) {});
}

bool ParseValueData(std::string_view rest, LineReader& lines, ValueToken& token) {
    if (!rest.empty() && rest.front() == '"') {
        // The search stays within this line, so a quoted value cannot run on to the next one; a
        // line break in it has to be written as \n.
        const size_t end = EndOfQuoted(rest, 0);
        if (end == std::string_view::npos || !IsAllBlank(rest.substr(end)))
            return false;
        token.Form = ValueToken::Form::Text;
        token.Type = TypeText;
        // end is one past the closing quote: for "ab" with its quotes end is 4, and 2 characters
        // from position 1 remain. They stay escaped until DecodeData.
        token.Data = rest.substr(1, end - 2);
        return true;
    }
    if (!rest.empty() && rest.front() == '-' && IsAllBlank(rest.substr(1))) {
        token.Form = ValueToken::Form::Deletion;
        return true;
    }
    if (StartsWithFolded(rest, "dword:")) {
        token.Form = ValueToken::Form::Dword;
        token.Type = TypeDword;
        // Blanks are trimmed only after the digits; one between the colon and the digits fails the
        // number.
        token.Data = TrimRight(rest.substr(6));
        return ParseHexNumber(token.Data, 8).has_value();
    }
    if (StartsWithFolded(rest, "hex"))
        return ParseHexData(rest, lines, token);
    // An unknown form fails the whole text rather than being skipped, since a rewrite of the hive
    // would otherwise drop the value.
    return false;
}

// The caller has checked that the line starts with '"' or '@'. For hex data this may read further
// lines from the reader.
bool ParseValueLine(std::string_view line, LineReader& lines, ValueToken& token) {
    size_t pos = 1;
    if (line.front() == '@') {
        token.IsDefault = true;
    } else {
        pos = EndOfQuoted(line, 0);
        if (pos == std::string_view::npos)
            return false;
        // Still escaped; DecodeName undoes that.
        token.Name = line.substr(1, pos - 2);
    }
    const std::string_view afterName = TrimLeft(line.substr(pos));
    if (afterName.empty() || afterName.front() != '=')
        return false;
    return ParseValueData(TrimLeft(afterName.substr(1)), lines, token);
}

void AppendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        // Only names get here with line breaks, since WritableAsText sends text data with control
        // bytes to hex.
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// A text value goes between quotes when it is one NUL-terminated string without
// control bytes; any other goes as bytes, so that nothing is lost.
bool WritableAsText(const Value& value) {
    // DecodeData adds one NUL to quoted text, so data without a final NUL would come back a byte
    // longer if it were quoted.
    if (value.Type != TypeText || value.Data.empty() || value.Data.back() != '\0')
        return false;
    // The final NUL is left out of the test, but one further in counts as a control byte. The data
    // a, LF, b, NUL is therefore written as hex(1):61,0a,62,00.
    return std::none_of(value.Data.begin(), value.Data.end() - 1,
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

void AppendHexBytes(std::string& out, size_t lineStart, std::string_view data) {
    static constexpr char Digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out += Digits[byte >> 4];
        out += Digits[byte & 0xF];
        // Leaving before the comma also means that no continuation is begun after the last byte.
        if (i + 1 == data.size())
            break;
        out += ',';
        // The comma is counted but the backslash is not. After the 8 characters of "a"=hex: the
        // 23rd byte brings the line to 8 + 23 * 3 = 77, so it breaks there.
        if (out.size() - lineStart > HexLineWidth) {
            out += "\\\r\n  ";
            // The new line starts at its two blanks, which count towards its width: 2 + 25 * 3 =
            // 77 breaks it after 25 bytes.
            lineStart = out.size() - 2;
        }
    }
}

void AppendHexPrefix(std::string& out, uint32_t type) {
    if (type == TypeBinary) {
        out += "hex:";
        return;
    }
    // The longest prefix, "hex(ffffffff):", takes 14 characters and a NUL.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    out += prefix;
}

void AppendValueLine(std::string& out, const Value& value) {
    // Taken before the name, so that a long name makes the first hex line wrap sooner.
    const size_t lineStart = out.size();
    if (value.Name.empty()) {
        out += '@';
    } else {
        out += '"';
        AppendEscaped(out, value.Name);
        out += '"';
    }
    out += '=';
    if (WritableAsText(value)) {
        out += '"';
        AppendEscaped(out, std::string_view(value.Data).substr(0, value.Data.size() - 1));
        // A REG_DWORD of any other length goes out as hex(4), which keeps its exact bytes. The
        // bytes 1f 00 00 00 become dword:0000001f.
        out += '"';
    } else if (value.Type == TypeDword && value.Data.size() == 4) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", DwordValue(value.Data));
        out += digits;
    } else {
        AppendHexPrefix(out, value.Type);
        AppendHexBytes(out, lineStart, value.Data);
    }
    out += LineEnd;
}

class HiveBuilder : public HiveVisitor {
public:
    explicit HiveBuilder(Hive& hive) : FHive(hive) {}
    // CreateKey returns a key that is already there, so a section that appears twice adds to the
    // same key and its later values win.
    void Section(std::string_view path) override { FCurrent = &FHive.CreateKey(path); }
    void KeyDeletion(std::string_view path) override {
        FHive.DeleteKey(path);
        // The deletion may have moved or removed the current key, so the pointer must not be used
        // again.
        FCurrent = nullptr;
    }
    void ValueLine(const ValueToken& token) override {
        if (FCurrent)
            ApplyValueLine(*FCurrent, token);
    }

    // Static so that KeyReader applies values by the same rules without building a Hive.
    static void ApplyValueLine(Key& key, const ValueToken& token) {
        if (token.Form == ValueToken::Form::Deletion)
            key.DeleteValue(DecodeName(token));
        else
            key.SetValue(DecodeName(token), token.Type, DecodeData(token));
    }

private:
    Hive& FHive;
    Key* FCurrent = nullptr; // stays valid until the next section or deletion line
};

// Follows one key through the text and decodes only its values.
class KeyReader : public HiveVisitor {
public:
    // Keeps only a view of path, which must outlive the reader. A root exists even when no section
    // names it.
    explicit KeyReader(std::string_view path) : FPath(path) {
        FSnapshot.Exists = IsRootPath(path);
        FSnapshot.Values.Path = std::string(path);
    }
    void Section(std::string_view path) override {
        FInKey = NamesEqual(path, FPath);
        // A section for a subkey proves that this key exists too, just as CreateKey makes missing
        // parents.
        if (PathWithin(path, FPath))
            FSnapshot.Exists = true;
    }
    void KeyDeletion(std::string_view path) override {
        FInKey = false;
        // Deleting the key or an ancestor wipes what was read so far; deleting a subkey leaves the
        // values alone. A later section can bring the key back.
        if (PathWithin(FPath, path)) {
            FSnapshot.Exists = IsRootPath(FPath);
            FSnapshot.Values.Values.clear();
        }
    }
    void ValueLine(const ValueToken& token) override {
        if (FInKey)
            HiveBuilder::ApplyValueLine(FSnapshot.Values, token);
    }
    // Moves the snapshot out, so it is called once, after the parse.
    KeySnapshot Take() { return std::move(FSnapshot); }

private:
    std::string_view FPath;
    KeySnapshot FSnapshot;
    bool FInKey = false;
};

} // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
    // ASCII folding keeps the length, so names of different length cannot be equal.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

// A path lies within itself. The backslash test keeps siblings apart: HKEY_USERS\abc is not within
// HKEY_USERS\ab, since position 13 holds 'c'.
bool PathWithin(std::string_view path, std::string_view ancestor) {
    if (path.size() == ancestor.size())
        return NamesEqual(path, ancestor);
    return path.size() > ancestor.size() && path[ancestor.size()] == '\\' &&
           NamesEqual(path.substr(0, ancestor.size()), ancestor);
}

const Value* Key::FindValue(std::string_view name) const {
    for (const Value& value : Values) {
        if (NamesEqual(value.Name, name))
            return &value;
    }
    return nullptr;
}

// Replacing a value keeps its place and the spelling of its name; only type and data change. A new
// value goes last.
void Key::SetValue(std::string_view name, uint32_t type, std::string data) {
    if (auto* existing = const_cast<Value*>(FindValue(name))) {
        existing->Type = type;
        existing->Data = std::move(data);
        return;
    }
    Values.push_back(Value{std::string(name), type, std::move(data)});
}

bool Key::DeleteValue(std::string_view name) {
    return std::erase_if(Values, [name](const Value& v) { return NamesEqual(v.Name, name); }) > 0;
}

// FIndex maps a folded path to a position in FKeys, so any change of positions needs Reindex.
const Key* Hive::FindKey(std::string_view path) const {
    const auto found = FIndex.find(FoldedPath(path));
    return found == FIndex.end() ? nullptr : &FKeys[found->second];
}

Key* Hive::FindKey(std::string_view path) {
    return const_cast<Key*>(static_cast<const Hive*>(this)->FindKey(path));
}

// Root keys exist without an entry of their own in FKeys.
bool Hive::KeyExists(std::string_view path) const {
    return IsRootPath(path) || FindKey(path);
}

// Makes missing parents first, by recursion that stops below a root: for HKEY_USERS\A\B it adds
// HKEY_USERS\A and then HKEY_USERS\A\B, but no entry for HKEY_USERS. An existing key is returned
// as it is.
Key& Hive::CreateKey(std::string_view pathView) {
    std::string path(pathView); // the view may point into a key that moves
    if (Key* existing = FindKey(path))
        return *existing;
    const size_t separator = path.rfind('\\');
    if (separator != std::string::npos && !IsRootPath(path.substr(0, separator))) {
        // Below a parent that exists, the parent's names keep the case they were
        // created with.
        std::string parent = CreateKey(path.substr(0, separator)).Path;
        // With HKEY_USERS\Soft present, a request for hkey_users\soft\X creates HKEY_USERS\Soft\X.
        path = std::move(parent) + path.substr(separator);
    }
    FKeys.push_back(Key{path, {}});
    FIndex.emplace(FoldedPath(path), FKeys.size() - 1);
    return FKeys.back();
}

void Hive::DeleteKey(std::string_view path) {
    // Copied because the view may point into the path of a key about to be erased.
    const std::string doomed(path);
    // Subkeys go with their key, so no key is left without its parent.
    std::erase_if(FKeys, [&doomed](const Key& key) { return PathWithin(key.Path, doomed); });
    Reindex();
}

void Hive::Reindex() {
    FIndex.clear();
    for (size_t i = 0; i < FKeys.size(); ++i)
        FIndex.emplace(FoldedPath(FKeys[i].Path), i);
}

// Lowest byte first, whatever the byte order of the machine: 0x12345678 becomes 78 56 34 12.
std::string DwordData(uint32_t value) {
    std::string data(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

// The reverse of DwordData, for at most four bytes; missing high bytes count as zero.
uint32_t DwordValue(std::string_view data) {
    uint32_t value = 0;
    for (size_t i = 0; i < data.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

std::string DecodeName(const ValueToken& token) {
    // A line that starts with '@' and one with an empty quoted name both give the empty name,
    // which AppendValueLine writes as '@'.
    return token.IsDefault ? std::string() : Unescape(token.Name);
}

std::string DecodeData(const ValueToken& token) {
    switch (token.Form) {
    case ValueToken::Form::Text:
        // The file does not show the terminating NUL, but the data holds it: quoted ab becomes 3
        // bytes.
        return Unescape(token.Data) + '\0';
    case ValueToken::Form::Dword:
        // ParseValueData has already accepted the digits, so the fallback does not arise for a
        // token from the parser.
        return DwordData(ParseHexNumber(token.Data, 8).value_or(0));
    case ValueToken::Form::Hex: {
        std::string data;
        WalkHexBytes(token.Data, [&data](char byte) { data += byte; });
        return data;
    }
    case ValueToken::Form::Deletion:
        break;
    }
    return {};
}

bool ParseHiveText(std::string_view text, HiveVisitor& visitor) {
    if (text.starts_with(Utf8Bom))
        text.remove_prefix(Utf8Bom.size());
    LineReader lines(text);
    std::string_view line;
    // Blanks may follow the header, but its case must match; an empty text fails here as well.
    if (!lines.Next(line) || TrimRight(line) != Header)
        return false;
    bool inSection = false;
    bool valuesApply = false; // false after a key deletion line
    while (lines.Next(line)) {
        // A semicolon starts a comment only as the first character of a line that is not blank.
        const std::string_view content = TrimLeft(line);
        if (content.empty() || content.front() == ';')
            continue;
        if (content.front() == '[') {
            if (!ParseSectionLine(content, visitor, valuesApply))
                return false;
            inSection = true;
            continue;
        }
        if (!inSection || (content.front() != '"' && content.front() != '@'))
            return false;
        // A fresh token for each line, so that no IsDefault or Name carries over from the line
        // before.
        ValueToken token;
        if (!ParseValueLine(content, lines, token))
            return false;
        // Values below a deleted key are parsed before they are dropped: their continuation lines
        // must be consumed, and a malformed one still fails the text.
        if (valuesApply)
            visitor.ValueLine(token);
    }
    return true;
}

std::optional<Hive> ParseHive(std::string_view text) {
    Hive hive;
    HiveBuilder builder(hive);
    if (!ParseHiveText(text, builder))
        return std::nullopt;
    return hive;
}

// nullopt means that the text is not a hive, which ReadKeyNow answers by moving the file aside. A
// key that is merely absent gives a snapshot with Exists false.
std::optional<KeySnapshot> ReadKey(std::string_view text, std::string_view path) {
    KeyReader reader(path);
    if (!ParseHiveText(text, reader))
        return std::nullopt;
    return reader.Take();
}

// Deletion lines are not written, since a Hive holds only their outcome. A hive without keys gives
// the header and a blank line, which parses as an empty hive.
std::string SerialiseHive(const Hive& hive) {
    std::string out;
    out += Header;
    out += LineEnd;
    out += LineEnd;
    for (const Key& key : hive.Keys()) {
        out += '[';
        out += key.Path;
        out += ']';
        out += LineEnd;
        for (const Value& value : key.Values)
            AppendValueLine(out, value);
        out += LineEnd;
    }
    return out;
}

} // namespace hive
