// The REGEDIT4 text: what is read from files other programs wrote, what is refused,
// and what is written.

#include "platform/HiveFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using hive::Hive;
using hive::ParseHive;
using hive::ReadKey;

namespace {

// The type numbers of the Windows registry. In the text they also appear in hexadecimal inside the
// parentheses of the hex(n) form.
constexpr uint32_t Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7;

// Builds the string from a range, so zero bytes are kept; a plain C string would end at the first
// one.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Throws instead of returning null, which googletest reports as a failure of the running test with
// the missing name in it. The reference points into parsed, so the hive must outlive it.
const hive::Value& ValueOf(const Hive& parsed, const std::string& path, const std::string& name) {
    const hive::Key* key = parsed.FindKey(path);
    if (!key)
        throw std::runtime_error("no key " + path);
    const hive::Value* value = key->FindValue(name);
    if (!value)
        throw std::runtime_error("no value " + name + " in " + path);
    return *value;
}

// Keeps the order of the hive, so comparing the result also checks that parents come before their
// children.
std::vector<std::string> KeyPaths(const Hive& parsed) {
    std::vector<std::string> paths;
    for (const hive::Key& key : parsed.Keys())
        paths.push_back(key.Path);
    return paths;
}

// Written by hand: LF and CR LF lines, comments, blanks, a child before its parent, a
// repeated section, continuation lines, deletions.
const std::string HandWritten = "REGEDIT4\n"
                                "\n"
                                "; settings copied from another machine\n"
                                "[HKEY_CURRENT_USER\\Software\\B\\Child]\n"
                                "\"x\"=dword:0000002A\n"
                                "\n"
                                "  [HKEY_CURRENT_USER\\Software\\A]\r\n"
                                "@=\"the default\"\r\n"
                                "\"Bin\"=hex:01,02,\\\n"
                                "  03,04\n"
                                "\"Multi\"=hex(7):61,00,62,00,\\\r\n"
                                "    00,00\r\n"
                                "\"Path\"=hex(2):25,48,4f,4d,45,25,00\n"
                                "\"Quoted\"=\"say \\\"hi\\\" in C:\\\\temp\"\n"
                                "\"Gone\"=\"soon\"\n"
                                "\"Gone\"=-\n"
                                "[HKEY_CURRENT_USER\\Software\\B]\n"
                                "[hkey_current_user\\software\\a]\n"
                                "\"Later\"=\"merged\"\n"
                                "[HKEY_CURRENT_USER\\Software\\Dropped]\n"
                                "\"y\"=\"z\"\n"
                                "[-HKEY_CURRENT_USER\\Software\\Dropped]\n"
                                "\"ignored\"=\"after a deletion\"\n"
                                "[HKEY_LOCAL_MACHINE\\Elsewhere]\n"
                                "\"kept\"=\"as it is\"\n";

} // namespace

TEST(HiveFormat, handWrittenFile_isReadAsAnImportWouldRead) {
    const auto parsed = ParseHive(HandWritten);
    ASSERT_TRUE(parsed);
    // Software has no section of its own and exists because of its children. B comes before Child
    // although its section stands later in the file. The lower-case section for A adds no second
    // entry, and Dropped is gone along with the value written after its deletion.
    EXPECT_EQ(KeyPaths(*parsed), (std::vector<std::string>{
                                     "HKEY_CURRENT_USER\\Software",
                                     "HKEY_CURRENT_USER\\Software\\B",
                                     "HKEY_CURRENT_USER\\Software\\B\\Child",
                                     "HKEY_CURRENT_USER\\Software\\A",
                                     "HKEY_LOCAL_MACHINE\\Elsewhere",
                                 }));
    const std::string a = "HKEY_CURRENT_USER\\Software\\A";
    struct Expected {
        std::string name;
        uint32_t type;
        std::string data;
    };
    // String data includes its closing zero byte, hence the added '\0'. Bin joins two lines: 01,02
    // and the continued 03,04 give four bytes. Later comes from the repeated section spelt in
    // lower case.
    const std::vector<Expected> values = {
        {"", Sz, std::string("the default") + '\0'},
        {"Bin", Binary, Bytes({1, 2, 3, 4})},
        {"Multi", MultiSz, Bytes({'a', 0, 'b', 0, 0, 0})},
        {"Path", ExpandSz, std::string("%HOME%") + '\0'},
        {"Quoted", Sz, std::string("say \"hi\" in C:\\temp") + '\0'},
        {"Later", Sz, std::string("merged") + '\0'},
    };
    // The table does not mention Gone, so only this count would reveal that its deletion was
    // missed.
    ASSERT_EQ(parsed->FindKey(a)->Values.size(), values.size());
    for (const Expected& e : values) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(ValueOf(*parsed, a, e.name).Type, e.type);
        EXPECT_EQ(ValueOf(*parsed, a, e.name).Data, e.data);
    }
    // A dword is stored with its lowest byte first, so 0000002A becomes 2a 00 00 00. The value is
    // asked for as "X" although the file spells it "x".
    EXPECT_EQ(ValueOf(*parsed, "HKEY_CURRENT_USER\\Software\\B\\Child", "X").Data,
              Bytes({0x2a, 0, 0, 0}));
}

// The reader that follows a single key must agree with the whole hive on every key,
// including keys implied by their children and keys that were deleted.
TEST(HiveFormat, singleKeyReader_agreesWithWholeHive) {
    const auto parsed = ParseHive(HandWritten);
    ASSERT_TRUE(parsed);
    std::vector<std::string> paths = KeyPaths(*parsed);
    // Paths that the key list does not offer in this form: a bare root, B in another spelling, a
    // deleted key and one that was never there.
    paths.insert(paths.end(),
                 {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER\\SOFTWARE\\b",
                  "HKEY_CURRENT_USER\\Software\\Dropped", "HKEY_CURRENT_USER\\Software\\Absent"});
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto snapshot = ReadKey(HandWritten, path);
        // A snapshot comes back even for an absent key, with Exists telling the difference. No
        // snapshot at all means that the text was refused.
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->Exists, parsed->KeyExists(path));
        const hive::Key* key = parsed->FindKey(path);
        // A path without a key entry must give a snapshot without values.
        const size_t expectedValues = key ? key->Values.size() : 0;
        ASSERT_EQ(snapshot->Values.Values.size(), expectedValues);
        // Compared by position, so both readers must also keep the values in the same order.
        for (size_t i = 0; i < expectedValues; ++i) {
            EXPECT_EQ(snapshot->Values.Values[i].Name, key->Values[i].Name);
            EXPECT_EQ(snapshot->Values.Values[i].Data, key->Values[i].Data);
        }
    }
}

TEST(HiveFormat, textThatIsNotAHive_isRefused) {
    // Both pieces are well formed, so in the cases built from them only the text added at the end
    // can be the reason for refusal.
    const std::string header = "REGEDIT4\r\n\r\n";
    const std::string key = "[HKEY_CURRENT_USER\\A]\r\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"other header", "REGEDIT5\r\n\r\n" + key},
        {"UTF-16 export header", "Windows Registry Editor Version 5.00\r\n\r\n" + key},
        {"value before any key", header + "\"a\"=\"b\"\r\n"},
        {"unknown root", header + "[HKEY_NOWHERE\\A]\r\n"},
        {"empty key name", header + "[HKEY_CURRENT_USER\\A\\\\B]\r\n"},
        {"section not closed", header + "[HKEY_CURRENT_USER\\A\r\n"},
        {"text after a section", header + "[HKEY_CURRENT_USER\\A] x\r\n"},
        {"string not closed", header + key + "\"a\"=\"open\r\n"},
        {"text after a string", header + key + "\"a\"=\"b\" c\r\n"},
        {"name not closed", header + key + "\"a=\"b\"\r\n"},
        {"no equals sign", header + key + "\"a\" \"b\"\r\n"},
        {"dword of nine digits", header + key + "\"a\"=dword:000000001\r\n"},
        {"dword not hex", header + key + "\"a\"=dword:0000000g\r\n"},
        {"hex item of three digits", header + key + "\"a\"=hex:123\r\n"},
        {"hex item not hex", header + key + "\"a\"=hex:0g\r\n"},
        {"hex items without comma", header + key + "\"a\"=hex:01 02\r\n"},
        {"hex type not hex", header + key + "\"a\"=hex(zz):00\r\n"},
        {"continuation at the end", header + key + "\"a\"=hex:01,\\\r\n"},
        {"unknown data form", header + key + "\"a\"=qword:1\r\n"},
        {"stray line", header + key + "garbage\r\n"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(ParseHive(text).has_value());
        // The single-key reader must refuse the text even when the bad line lies outside the key
        // it is asked for, as with the unknown root.
        EXPECT_FALSE(ReadKey(text, "HKEY_CURRENT_USER\\A").has_value());
    }
}

TEST(HiveFormat, written_inTheRegistryEditorsForm) {
    Hive written;
    hive::Key& key = written.CreateKey("HKEY_CURRENT_USER\\Software\\Ex");
    key.SetValue("", Sz, std::string("d") + '\0');
    // Quotes and backslashes are escaped in the name as well as in the data.
    key.SetValue("Q \"x\"", Sz, std::string("C:\\dir \"q\"") + '\0');
    // A tab does not go into the quoted form, so the string is written as bytes under its own
    // type: 61,09,62,00 is a, tab, b and the closing zero.
    key.SetValue("Ctl", Sz, std::string("a\tb") + '\0');
    // The lowest byte comes first in memory and last in the text: 2a 00 00 f0 is written as
    // f000002a.
    key.SetValue("N", Dword, Bytes({0x2a, 0, 0, 0xf0}));
    // Two bytes do not make a dword, so the data is written as hex(4), which keeps both the type
    // and the length.
    key.SetValue("Short", Dword, Bytes({1, 2}));
    key.SetValue("E", ExpandSz, std::string("%A%") + '\0');
    // Long enough to need a continuation: 23 bytes fit on the first line, which is 78 characters
    // long with its backslash, and the other 3 follow on an indented line.
    key.SetValue("B", Binary, std::string(26, '\x7f'));
    // A type without a form of its own is written with its number in hexadecimal, here hex(b).
    key.SetValue("Q64", 0xb, Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    // No data still leaves a line with nothing after the colon, so the value itself is not lost.
    key.SetValue("Empty", Binary, "");

    // The parent key Software gets a section although it holds no values, and a blank line follows
    // each section.
    const std::string expected =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ex]\r\n"
        "@=\"d\"\r\n"
        "\"Q \\\"x\\\"\"=\"C:\\\\dir \\\"q\\\"\"\r\n"
        "\"Ctl\"=hex(1):61,09,62,00\r\n"
        "\"N\"=dword:f000002a\r\n"
        "\"Short\"=hex(4):01,02\r\n"
        "\"E\"=hex(2):25,41,25,00\r\n"
        "\"B\"=hex:7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,7f,\\\r\n"
        "  7f,7f,7f\r\n"
        "\"Q64\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"Empty\"=hex:\r\n"
        "\r\n";
    const std::string text = hive::SerialiseHive(written);
    EXPECT_EQ(text, expected);

    const auto reread = ParseHive(text);
    ASSERT_TRUE(reread);
    // Reading the text back must give the type and bytes that were set, including those of values
    // written in a fallback form such as Ctl and Short.
    for (const hive::Value& value : key.Values) {
        SCOPED_TRACE(value.Name);
        const hive::Value& back = ValueOf(*reread, key.Path, value.Name);
        EXPECT_EQ(back.Type, value.Type);
        EXPECT_EQ(back.Data, value.Data);
    }
}

TEST(HiveFormat, keysAndValues_compareWithoutRegardToAsciiCase) {
    Hive h;
    h.CreateKey("HKEY_CURRENT_USER\\Software\\Ardune").SetValue("Com", Dword, Bytes({1, 0, 0, 0}));
    // Finds the key made above in spite of the different spelling, so no new entry appears.
    hive::Key& again = h.CreateKey("hkey_current_user\\SOFTWARE\\ardune");
    again.SetValue("COM", Dword, Bytes({2, 0, 0, 0}));
    // The two entries are Software, created as the parent, and Ardune below it.
    ASSERT_EQ(h.Keys().size(), 2u);
    EXPECT_EQ(h.Keys()[1].Path, "HKEY_CURRENT_USER\\Software\\Ardune");
    ASSERT_EQ(again.Values.size(), 1u);
    // Setting the value again replaces its data but keeps the spelling under which it was first
    // created.
    EXPECT_EQ(again.Values[0].Name, "Com");
    EXPECT_EQ(again.Values[0].Data, Bytes({2, 0, 0, 0}));
    // Only ASCII letters fold: bytes above 0x7F are compared as they are.
    EXPECT_FALSE(hive::NamesEqual("\xc4", "\xe4"));
    // A key created below an existing one takes the names of its parents as they are.
    EXPECT_EQ(h.CreateKey("HKEY_CURRENT_USER\\SOFTWARE\\ARDUNE\\Sub").Path,
              "HKEY_CURRENT_USER\\Software\\Ardune\\Sub");
}
