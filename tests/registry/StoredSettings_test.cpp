// The seven stored read-out settings: the first start, loading what earlier starts or
// other programs left, and saving.

#include "registry/StoredSettings.h"

#include "platform/Registry.h"
#include "tests/platform/HiveTestHome.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace {

// The key that loading and saving use, written with its root as the hive file names it.
const std::string KeyPath = "HKEY_CURRENT_USER\\Software\\Ardune\\Ostrun\\Startwerte";

// Lowest byte first, as the registry stores a DWORD: 2 becomes 02 00 00 00.
std::string DwordData(uint32_t value) {
    std::string data(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

struct Stored {
    std::string name;
    uint32_t type;
    std::string data;
};

Stored Dword(const std::string& name, uint32_t value) {
    return {name, REG_DWORD, DwordData(value)};
}
// The NUL belongs to the data, so an empty text is stored as one byte.
Stored Text(const std::string& name, const std::string& text) {
    return {name, REG_SZ, text + '\0'};
}

// The value lines of a key holding all seven settings, with some lines replaced or
// (with an empty replacement) left out.
std::string SevenValues(const std::map<std::string, std::string>& replaced) {
    // Listed in the order in which saving writes them, so that ExpectStored can use one order for
    // hives built here and for saved ones.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"Datendatei", "\"/home/anna/logger.txt\""}, {"COM", "dword:00000002"},
        {"Datenformat", "dword:00000001"},           {"Com_port", "\"/dev/ttyUSB0\""},
        {"Anzahl_zeigen", "dword:00000001"},         {"Geraetnr_zeigen", "dword:00000000"},
        {"Datum_anzeigen", "dword:00000001"},
    };
    std::string text = "REGEDIT4\r\n\r\n[" + KeyPath + "]\r\n";
    for (const auto& [name, data] : lines) {
        const auto replacement = replaced.find(name);
        // A replacement is the whole right-hand side, type included, so it can change a value's
        // type as well as its data. An empty text is written as two quotes; an empty replacement
        // drops the line.
        const std::string& line = replacement == replaced.end() ? data : replacement->second;
        if (!line.empty())
            text += "\"" + name + "\"=" + line + "\r\n";
    }
    return text + "\r\n";
}

class StoredSettingsTest : public HiveTestHome {
protected:
    // Copies the values out of the parsed hive, which lives only in this call. A missing key gives
    // an empty list.
    std::vector<Stored> StoredValues() const {
        std::vector<Stored> values;
        const hive::Hive parsed = ParsedHive();
        if (const hive::Key* key = parsed.FindKey(KeyPath)) {
            for (const hive::Value& value : key->Values)
                values.push_back({value.Name, value.Type, value.Data});
        }
        return values;
    }

    // Compares names, types, data and also the order. The size check leaves this function on a
    // mismatch, which keeps the loop's index inside both lists.
    void ExpectStored(const std::vector<Stored>& expected) const {
        const std::vector<Stored> actual = StoredValues();
        ASSERT_EQ(actual.size(), expected.size()) << HiveText();
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(actual[i].name, expected[i].name);
            EXPECT_EQ(actual[i].type, expected[i].type);
            EXPECT_EQ(actual[i].data, expected[i].data);
        }
    }

    // Constructed before SetUp runs, and still the same object when a test sets up its home anew,
    // so it must see the hive as it is at each call.
    TFormPosReg FStore;
};

} // namespace

// The output file name is read first, while the key is missing, so its empty text is stored and
// the key created. When the COM port's turn comes the key exists, and a text missing there reads
// as empty without a write. Missing numbers and flags are stored as 0, which makes six values out
// of seven settings.
TEST_F(StoredSettingsTest, firstStart_storesSixZeroValues_andNoComPort) {
    TReadoutSettings settings;
    LoadStoredSettings(FStore, settings);
    EXPECT_EQ(settings.OutputFileName, "");
    EXPECT_EQ(settings.ComIndex, 0);
    EXPECT_EQ(settings.DataFormat, 0);
    EXPECT_EQ(settings.ComPort, "");
    EXPECT_FALSE(settings.ShowCount || settings.ShowDeviceNumber || settings.ShowDate);
    ExpectStored({Text("Datendatei", ""), Dword("COM", 0), Dword("Datenformat", 0),
                  Dword("Anzahl_zeigen", 0), Dword("Geraetnr_zeigen", 0),
                  Dword("Datum_anzeigen", 0)});
}

TEST_F(StoredSettingsTest, storedValues_loadAsTheMainWindowUsesThem) {
    // Numbers load unchanged: ffffffff becomes -1, and the format 7 is not limited to a range.
    // Flags are true for any value but 0, so both 5 and 80000000, where only the top bit is set,
    // switch them on.
    WriteHive(SevenValues({{"COM", "dword:ffffffff"},
                           {"Datenformat", "dword:00000007"},
                           {"Anzahl_zeigen", "dword:00000005"},
                           {"Geraetnr_zeigen", "dword:80000000"},
                           {"Datum_anzeigen", "dword:00000000"}}));
    const Identity before = HiveIdentity();
    TReadoutSettings settings;
    settings.ShowDate = true; // a stored 0 must win over the field
    LoadStoredSettings(FStore, settings);
    EXPECT_EQ(settings.OutputFileName, "/home/anna/logger.txt");
    EXPECT_EQ(settings.ComIndex, -1);
    EXPECT_EQ(settings.DataFormat, 7);
    EXPECT_EQ(settings.ComPort, "/dev/ttyUSB0");
    EXPECT_TRUE(settings.ShowCount);
    EXPECT_TRUE(settings.ShowDeviceNumber);
    EXPECT_FALSE(settings.ShowDate);
    EXPECT_EQ(HiveIdentity(), before) << "loading stored values writes nothing";
}

// Nothing is converted: the text "3" does not become 3 but is replaced by the field's starting 0.
// Unlike at the first start, the COM port is stored here, because a number is found in its place.
// Values of the right type, such as the data format 1, stay as they were.
TEST_F(StoredSettingsTest, valueOfTheWrongType_isReplacedAtLoad) {
    WriteHive(SevenValues({{"Datendatei", "dword:00000001"},
                           {"COM", "\"3\""},
                           {"Anzahl_zeigen", "hex:01"},
                           {"Com_port", "dword:00000004"}}));
    TReadoutSettings settings;
    LoadStoredSettings(FStore, settings);
    EXPECT_EQ(settings.OutputFileName, "");
    EXPECT_EQ(settings.ComIndex, 0);
    EXPECT_FALSE(settings.ShowCount);
    EXPECT_EQ(settings.ComPort, "");
    ExpectStored({Text("Datendatei", ""), Dword("COM", 0), Dword("Datenformat", 1),
                  Text("Com_port", ""), Dword("Anzahl_zeigen", 0), Dword("Geraetnr_zeigen", 0),
                  Dword("Datum_anzeigen", 1)});
}

TEST_F(StoredSettingsTest, missingTexts_underAnExistingKey_loadEmpty_andNothingIsWritten) {
    const std::vector<std::map<std::string, std::string>> cases = {
        {{"Datendatei", ""}}, {{"Com_port", ""}}, {{"Datendatei", ""}, {"Com_port", ""}}};
    for (const auto& missing : cases) {
        SCOPED_TRACE(missing.begin()->first);
        // Each case needs a home of its own, since the identity check is about one freshly written
        // file.
        TearDown();
        SetUp();
        WriteHive(SevenValues(missing));
        const Identity before = HiveIdentity();
        TReadoutSettings settings;
        // Starting with other texts shows that a missing value clears the field instead of leaving
        // it alone.
        settings.OutputFileName = "left from before";
        settings.ComPort = "left from before";
        LoadStoredSettings(FStore, settings);
        EXPECT_EQ(settings.OutputFileName,
                  missing.count("Datendatei") ? "" : "/home/anna/logger.txt");
        EXPECT_EQ(settings.ComPort, missing.count("Com_port") ? "" : "/dev/ttyUSB0");
        EXPECT_EQ(HiveIdentity(), before);
    }
}

TEST_F(StoredSettingsTest, saving_writesTheSevenValuesInItsOrder_flagsAsOneAndZero) {
    TReadoutSettings controls;
    // Backslashes and quotes have a meaning of their own in the hive's text, so this name shows
    // that they survive being written and parsed again.
    controls.OutputFileName = "C:\\Daten \"neu\".txt";
    controls.ComIndex = -1;
    controls.DataFormat = 1;
    controls.ComPort = "/dev/ttyS0";
    controls.ShowCount = true;
    controls.ShowDeviceNumber = false;
    controls.ShowDate = true;
    SaveStoredSettings(FStore, controls);
    // All seven values are present, the COM port in fourth place, and the index -1 is stored as
    // ffffffff.
    ExpectStored({Text("Datendatei", controls.OutputFileName), Dword("COM", 0xffffffff),
                  Dword("Datenformat", 1), Text("Com_port", "/dev/ttyS0"),
                  Dword("Anzahl_zeigen", 1), Dword("Geraetnr_zeigen", 0),
                  Dword("Datum_anzeigen", 1)});

    // The fresh object holds none of the saved values, so what it shows afterwards comes from the
    // store.
    TReadoutSettings loaded;
    LoadStoredSettings(FStore, loaded);
    EXPECT_EQ(loaded.OutputFileName, controls.OutputFileName);
    EXPECT_EQ(loaded.ComIndex, -1);
    EXPECT_EQ(loaded.DataFormat, 1);
    EXPECT_EQ(loaded.ComPort, "/dev/ttyS0");
    EXPECT_TRUE(loaded.ShowCount && !loaded.ShowDeviceNumber && loaded.ShowDate);
}

// The settings keep only true or false, so the original 5 is lost in loading and saving writes 1.
TEST_F(StoredSettingsTest, flagStoredAsFive_isSavedBackAsOne) {
    WriteHive(SevenValues({{"Anzahl_zeigen", "dword:00000005"}}));
    TReadoutSettings settings;
    LoadStoredSettings(FStore, settings);
    SaveStoredSettings(FStore, settings);
    EXPECT_NE(HiveText().find("\"Anzahl_zeigen\"=dword:00000001\r\n"), std::string::npos);
}

TEST_F(StoredSettingsTest, unwritableHive_savesNothing_andLoadsZeroDefaults) {
    // No hive has been written at this point, so the check after saving shows that none was
    // created.
    MakeHiveUnwritable();
    TReadoutSettings controls;
    controls.OutputFileName = "x";
    controls.ComIndex = 3;
    SaveStoredSettings(FStore, controls);
    EXPECT_FALSE(HiveExists());
    TReadoutSettings loaded;
    LoadStoredSettings(FStore, loaded);
    EXPECT_EQ(loaded.OutputFileName, "");
    // The 3 was never stored, so the load falls back to the 0 the fresh settings started with.
    EXPECT_EQ(loaded.ComIndex, 0);
}

namespace {

// The fields of a load, one per line, as a child can hand them back.
std::string Describe(const TReadoutSettings& s, const TSettingsAccess& access) {
    // The three flags stand together as one group in the order count, device number, date: 101
    // means that only the device number is off. The error number is not included.
    return s.OutputFileName + "\n" + std::to_string(s.ComIndex) + "\n" +
           std::to_string(s.DataFormat) + "\n" + s.ComPort + "\n" + std::to_string(s.ShowCount) +
           std::to_string(s.ShowDeviceNumber) + std::to_string(s.ShowDate) + "\n" +
           (access.CanSave ? "can save" : "cannot save");
}

// What SevenValues loads as when nothing is replaced. It ends with a line break, so a test only
// has to append the words about saving.
const std::string SevenLoaded = "/home/anna/logger.txt\n2\n1\n/dev/ttyUSB0\n101\n";

} // namespace

TEST_F(StoredSettingsTest, writableSettings_canBeSaved) {
    WriteHive(SevenValues({}));
    TReadoutSettings settings;
    const TSettingsAccess access = LoadStoredSettings(FStore, settings);
    EXPECT_EQ(Describe(settings, access), SevenLoaded + "can save");
    EXPECT_EQ(access.Error, 0);
}

TEST_F(StoredSettingsTest, settingsThatCannotBeWritten_areLoaded_andSayTheyCannotBeSaved) {
    WriteHive(SevenValues({}));
    MakeHiveUnwritable();
    const Identity before = HiveIdentity();
    TReadoutSettings settings;
    // Being unable to save does not stop the load: all values arrive, and only the returned access
    // tells the caller that a later save would store nothing.
    const TSettingsAccess access = LoadStoredSettings(FStore, settings);
    EXPECT_EQ(Describe(settings, access), SevenLoaded + "cannot save");
    EXPECT_NE(access.Error, 0);
    EXPECT_EQ(HiveIdentity(), before);
}

// The real case: a settings file and folder that belong to someone else and may only be
// read, loaded by a user without privileges.
TEST_F(StoredSettingsTest, readOnlyFileAndFolderOfAnotherUser_areLoadedWithoutWriting) {
    // Uses a folder of its own instead of the fixture's home, because its owner and permissions
    // are what is being tested.
    TestFolder home("settings-ro");
    const std::string folder = home.File("tiravel");
    const std::string file = folder + "/HKEY_CURRENT_USER.reg";
    std::filesystem::create_directory(folder);
    std::ofstream(file, std::ios::binary) << SevenValues({{"COM", "dword:00000007"}});
    // Another user needs the execute permission on both folders to reach the file at all.
    for (const std::string& path : {home.Path().string(), folder})
        chmod(path.c_str(), 0755);
    chmod(file.c_str(), 0644);
    if (geteuid() != 0) { // the present user owns the files: take the write permission
        chmod(file.c_str(), 0444);
        chmod(folder.c_str(), 0555);
    }
    // Has to be set before the load runs, as it leads the store to this folder.
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    const std::string textBefore = ReadFile(file);

    // The load hands its outcome back as one text, with the error number as an extra last line,
    // and the checks are made out here.
    const std::optional<std::string> loaded = RunUnprivileged([] {
        TFormPosReg store;
        TReadoutSettings settings;
        const TSettingsAccess access = LoadStoredSettings(store, settings);
        return Describe(settings, access) + "\n" + std::to_string(access.Error);
    });
    // Restored before the first assertion that can leave the test, so the folder does not stay
    // write-protected when one fails.
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(loaded.has_value());
    // The 7 appears neither in the usual seven values nor among the defaults, so it proves that
    // this very file was read. EACCES is the system's error for a denied permission.
    EXPECT_EQ(*loaded, "/home/anna/logger.txt\n7\n1\n/dev/ttyUSB0\n101\ncannot save\n" +
                           std::to_string(EACCES));
    EXPECT_EQ(ReadFile(file), textBefore);
    // Loading must not leave a lock file beside settings it may only read.
    EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
}
