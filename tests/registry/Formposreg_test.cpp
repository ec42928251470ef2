// The registry value store: the outcome of a read in every situation it can find, for
// each kind of value, and the results of the writes.

#include "registry/Formposreg.h"

#include "platform/Registry.h"
#include "tests/platform/HiveTestHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// The key as the store takes it, without a root; KeyPath is the same key as the hive file names
// it.
const AnsiString Key = "Software\\T\\K";
const std::string KeyPath = "HKEY_CURRENT_USER\\Software\\T\\K";
// A hive holding only the Software key, so a write has to create both T and K below it.
const std::string Header = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n";

// Prepare turns each situation into the content of a hive file, and the tables below give the
// outcome for each one.
enum class Situation {
    KeyAbsent,
    ValueAbsent,
    OwnType,        // "V" holds a value of the read's own type
    OtherType,      // "V" holds a value of another type
    OtherTypeEmpty, // "V" holds another type with empty data
    AccessRefused,  // "V" holds a value of the read's own type; the hive cannot be written,
                    // and the value is read all the same
};

const char* Describe(Situation situation) {
    switch (situation) {
    case Situation::KeyAbsent:
        return "key absent";
    case Situation::ValueAbsent:
        return "key present, value absent";
    case Situation::OwnType:
        return "value of the read's own type";
    case Situation::OtherType:
        return "value of another type";
    case Situation::OtherTypeEmpty:
        return "value of another type with empty data";
    case Situation::AccessRefused:
        return "opening with full access refused";
    }
    return "";
}

// A value as the parsed hive reports it: the registry type and the raw data bytes, with nothing
// converted.
struct Stored {
    uint32_t type;
    std::string data;
};

// Registry DWORDs are stored with the lowest byte first: 0x12345678 becomes the bytes 78 56 34 12.
std::string DwordData(uint32_t value) {
    std::string data(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

Stored DwordStored(uint32_t value) {
    return {REG_DWORD, DwordData(value)};
}
// The closing NUL is part of the stored data, so "mine" takes five bytes and an empty text one.
Stored TextStored(const std::string& text) {
    return {REG_SZ, text + '\0'};
}

// One row of a read table. The variable passed to the read starts as callerValue and must hold
// valueAfter when the read returns, whether it reports success or not.
template <class T> struct ReadCase {
    Situation situation;
    T callerValue;
    bool result;
    T valueAfter;
    std::optional<Stored> stored; // what "V" holds afterwards; nullopt: file untouched
};

// The common shape of ReadBool, ReadInteger and ReadString, which lets Check run any of them from
// a table of the matching type.
template <class T>
using ReadOperation = bool (TFormPosReg::*)(const AnsiString&, const AnsiString&, T&);

class FormPosRegTest : public HiveTestHome {
protected:
    // ownLine and otherLine are the data of "V" in the read's own type and in another.
    void Prepare(Situation situation, const std::string& ownLine, const std::string& otherLine) {
        const std::string section = "[" + KeyPath + "]\r\n";
        switch (situation) {
        case Situation::KeyAbsent:
            WriteHive(Header);
            break;
        case Situation::ValueAbsent:
            // The unrelated value gives the key some content while "V" stays missing.
            WriteHive(Header + section + "\"Other\"=dword:00000001\r\n");
            break;
        case Situation::OwnType:
        case Situation::AccessRefused:
            WriteHive(Header + section + "\"V\"=" + ownLine + "\r\n");
            break;
        case Situation::OtherType:
            WriteHive(Header + section + "\"V\"=" + otherLine + "\r\n");
            break;
        case Situation::OtherTypeEmpty:
            // A "hex:" with no digits behind it is a binary value of zero bytes.
            WriteHive(Header + section + "\"V\"=hex:\r\n");
            break;
        }
        // Comes last because the hive needs its content before writing is taken away.
        if (situation == Situation::AccessRefused)
            MakeHiveUnwritable();
    }

    // T is deduced from both the read and the table, so a table of the wrong value type does not
    // compile.
    template <class T>
    void Check(ReadOperation<T> read, const std::vector<ReadCase<T>>& cases,
               const std::string& ownLine, const std::string& otherLine) {
        for (const ReadCase<T>& c : cases) {
            SCOPED_TRACE(Describe(c.situation));
            // Replaces the fixture's home for each row, so that a value stored by one row cannot
            // be found by the next. The framework's own SetUp and TearDown still pair up around
            // the loop.
            TearDown();
            SetUp();
            Prepare(c.situation, ownLine, otherLine);
            // Taken before the store is constructed, so the comparison below covers its
            // construction as well as the read.
            const Identity before = HiveIdentity();
            TFormPosReg store;
            T value = c.callerValue;
            EXPECT_EQ((store.*read)(Key, "V", value), c.result);
            EXPECT_EQ(value, c.valueAfter);
            // A row without stored data demands an untouched file; the other rows go on to look at
            // what the read wrote.
            if (!c.stored) {
                EXPECT_EQ(HiveIdentity(), before) << "nothing is to be written";
                continue;
            }
            const hive::Hive parsed = ParsedHive();
            ASSERT_TRUE(parsed.FindKey("HKEY_CURRENT_USER\\Software\\T")); // its parent too
            const hive::Key* key = parsed.FindKey(KeyPath);
            ASSERT_NE(key, nullptr);
            const hive::Value* stored = key->FindValue("V");
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->Type, c.stored->type);
            EXPECT_EQ(stored->Data, c.stored->data);
        }
    }
};

} // namespace

TEST_F(FormPosRegTest, readBool_outcomeInEverySituation) {
    using S = Situation;
    // A read that finds no usable value returns false, leaves the caller's variable alone and
    // stores it under "V". With the caller's true, the text "true" is therefore not interpreted
    // but overwritten by a DWORD 1.
    const std::vector<ReadCase<bool>> cases = {
        {S::KeyAbsent, false, false, false, DwordStored(0)},
        {S::ValueAbsent, true, false, true, DwordStored(1)},
        {S::OwnType, false, true, true, std::nullopt}, // a stored 5 is true
        {S::OtherType, true, false, true, DwordStored(1)},
        {S::OtherTypeEmpty, false, false, false, DwordStored(0)},
        {S::AccessRefused, false, true, true, std::nullopt},
    };
    Check(&TFormPosReg::ReadBool, cases, "dword:00000005", "\"true\"");
}

TEST_F(FormPosRegTest, readInteger_outcomeInEverySituation) {
    using S = Situation;
    // The stored fffffff9 is -7 as a signed 32-bit number. The text "12" is not converted: the
    // read fails, the caller keeps 42, and 42 replaces the text.
    const std::vector<ReadCase<int32_t>> cases = {
        {S::KeyAbsent, 42, false, 42, DwordStored(42)},
        {S::ValueAbsent, 42, false, 42, DwordStored(42)},
        {S::OwnType, 42, true, -7, std::nullopt},
        {S::OtherType, 42, false, 42, DwordStored(42)},
        {S::OtherTypeEmpty, 42, false, 42, DwordStored(42)},
        {S::AccessRefused, 42, true, -7, std::nullopt},
    };
    Check(&TFormPosReg::ReadInteger, cases, "dword:fffffff9", "\"12\"");
}

TEST_F(FormPosRegTest, readString_outcomeInEverySituation) {
    using S = Situation;
    // Texts differ from the other kinds: under an existing key, a missing value or one with empty
    // data is a successful read of an empty text, which replaces "mine" and writes nothing. Only a
    // missing key or a non-empty value of another type makes the read fail and store the caller's
    // text.
    const std::vector<ReadCase<AnsiString>> cases = {
        {S::KeyAbsent, "mine", false, "mine", TextStored("mine")},
        {S::ValueAbsent, "mine", true, "", std::nullopt},
        {S::OwnType, "mine", true, "stored", std::nullopt},
        {S::OtherType, "mine", false, "mine", TextStored("mine")},
        {S::OtherTypeEmpty, "mine", true, "", std::nullopt},
        {S::AccessRefused, "mine", true, "stored", std::nullopt},
    };
    Check(&TFormPosReg::ReadString, cases, "\"stored\"", "dword:00000003");
}

TEST_F(FormPosRegTest, integerMinusOne_isStoredAsAllOnes_andReadBack) {
    TFormPosReg store;
    EXPECT_TRUE(store.WriteInteger(Key, "COM", -1));
    // Looks at the file's text, which pins the written form: eight lower-case digits and a CR LF.
    EXPECT_NE(HiveText().find("\"COM\"=dword:ffffffff\r\n"), std::string::npos);
    int32_t value = 0;
    EXPECT_TRUE(store.ReadInteger(Key, "COM", value));
    EXPECT_EQ(value, -1);
}

TEST_F(FormPosRegTest, expandString_isReadUnexpanded) {
    // The type hex(2) is REG_EXPAND_SZ. Its nine bytes are the eight characters expected below and
    // a closing NUL, which does not become part of the value read.
    WriteHive(Header + "[" + KeyPath + "]\r\n\"V\"=hex(2):25,48,4f,4d,45,25,2f,78,00\r\n");
    TFormPosReg store;
    AnsiString value = "mine";
    EXPECT_TRUE(store.ReadString(Key, "V", value));
    EXPECT_EQ(value, "%HOME%/x");
}

TEST_F(FormPosRegTest, writes_storeEachKindInItsRegistryType) {
    TFormPosReg store;
    EXPECT_TRUE(store.WriteBool(Key, "B", true));
    EXPECT_TRUE(store.WriteInteger(Key, "I", 0x12345678));
    EXPECT_TRUE(store.WriteString(Key, "S", "text"));
    EXPECT_TRUE(store.WriteBool(Key, "S", false)); // replaces the text
    const hive::Hive parsed = ParsedHive();
    const hive::Key* key = parsed.FindKey(KeyPath);
    ASSERT_NE(key, nullptr);
    // Four writes leave three values, because the second write to "S" replaces its type and data
    // in place instead of adding an entry.
    ASSERT_EQ(key->Values.size(), 3u);
    EXPECT_EQ(key->Values[0].Data, DwordData(1));
    EXPECT_EQ(key->Values[1].Data, DwordData(0x12345678));
    EXPECT_EQ(key->Values[2].Type, REG_DWORD);
    EXPECT_EQ(key->Values[2].Data, DwordData(0));
}

// A key that cannot be created counts as nothing to do, not as an error, so each write returns
// true. Callers cannot tell from the result that the value was stored.
TEST_F(FormPosRegTest, writeWhoseKeyCannotBeCreated_writesNothingAndSucceeds) {
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"hive cannot be written", [this] { MakeHiveUnwritable(); }},
        {"configuration folder below a file", [this] { PointConfigBelowAFile(); }},
    };
    for (const auto& [label, makeUnwritable] : ways) {
        SCOPED_TRACE(label);
        TearDown();
        SetUp();
        // The hive is written while that is still possible, which gives the identity check a file
        // to compare.
        WriteHive(Header);
        makeUnwritable();
        const Identity before = HiveIdentity();
        TFormPosReg store;
        EXPECT_TRUE(store.WriteBool(Key, "B", true));
        EXPECT_TRUE(store.WriteInteger(Key, "I", 1));
        EXPECT_TRUE(store.WriteString(Key, "S", "x"));
        EXPECT_EQ(HiveIdentity(), before);
        EXPECT_FALSE(TRegistry().KeyExists(Key));
    }
}

TEST_F(FormPosRegTest, writeThatRaisesAnError_returnsFalse) {
    // The key opens, but a value name holding a NUL cannot be stored.
    const AnsiString badName("a\0b", 3);
    TFormPosReg store;
    EXPECT_FALSE(store.WriteBool(Key, badName, true));
    EXPECT_FALSE(store.WriteInteger(Key, badName, 1));
    EXPECT_FALSE(store.WriteString(Key, badName, "x"));
    const hive::Hive parsed = ParsedHive();
    const hive::Key* key = parsed.FindKey(KeyPath);
    ASSERT_NE(key, nullptr);
    // The key was created before the value name was refused, so it exists but stays empty.
    EXPECT_TRUE(key->Values.empty());
}
