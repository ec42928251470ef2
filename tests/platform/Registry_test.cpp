// TRegistry over the per-user hive file: its results, the file it leaves, the mend of
// a file that is not a hive, and what concurrent and dying writers leave behind.

#include "platform/Registry.h"

#include "platform/HiveFile.h"
#include "tests/platform/HiveTestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// TestKey is relative to the root key, as TRegistry takes it; TestKeyPath is the same key with the
// root's name in front, as the section lines of the hive file spell it.
const AnsiString TestKey = "Software\\Ardune\\Test";
const std::string TestKeyPath = "HKEY_CURRENT_USER\\Software\\Ardune\\Test";

class RegistryTest : public HiveTestHome {
protected:
    // A registry object with TestKey open, created when missing.
    std::unique_ptr<TRegistry> OpenTestKey() {
        auto registry = std::make_unique<TRegistry>();
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(registry->OpenKey(TestKey, true));
        return registry;
    }

    // The result points into parsed, so the caller must keep that hive in a variable while it uses
    // the pointer. Null means that the key or the value is missing.
    const hive::Value* StoredValue(const hive::Hive& parsed, const std::string& name) {
        const hive::Key* key = parsed.FindKey(TestKeyPath);
        return key ? key->FindValue(name) : nullptr;
    }
};

// Text values are stored with their closing zero byte, so the expected data needs one as well: an
// empty text is stored as a single zero byte.
std::string WithNul(const std::string& text) {
    return text + '\0';
}

} // namespace

TEST_F(RegistryTest, writtenTexts_readBackExactly_andStayTexts) {
    std::string allHighBytes;
    // The counter is an int because an 8-bit one could not get past 0xFF, and the loop would not
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        allHighBytes += static_cast<char>(byte);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"quotes", "say \"hi\" and \"\""},
        {"backslashes", "C:\\data\\ and a trailing one \\"},
        {"bytes 0x80 to 0xFF", allHighBytes},
        {"CR LF inside", "first line\r\nsecond line\r\n"},
        {"empty", ""},
        {"semicolon and brackets", "; [HKEY_CURRENT_USER\\x] @="},
    };
    auto registry = OpenTestKey();
    for (const auto& [label, text] : cases)
        registry->WriteString(label, text);

    // A second object reads the values back, so the results cannot come from anything the writing
    // object holds.
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey(TestKey, false));
    const hive::Hive parsed = ParsedHive();
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(reader.ReadString(label), text);
        const hive::Value* stored = StoredValue(parsed, label);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->Type, REG_SZ);
        EXPECT_EQ(stored->Data, WithNul(text));
    }
    // Only the text with control bytes needs the byte form; the others stay readable.
    const std::string file = HiveText();
    // In the quoted form a quote and a backslash each get a backslash in front, while the bytes
    // from 0x80 up stand in the file as they are.
    EXPECT_NE(file.find("\"quotes\"=\"say \\\"hi\\\" and \\\"\\\"\"\r\n"), std::string::npos);
    EXPECT_NE(file.find("\"backslashes\"=\"C:\\\\data\\\\ and a trailing one \\\\\"\r\n"),
              std::string::npos);
    EXPECT_NE(file.find("\"bytes 0x80 to 0xFF\"=\"" + allHighBytes + "\"\r\n"), std::string::npos);
    // The bytes spell "first". The 1 in hex(1) is the number of REG_SZ, so the value is still a
    // text although it is written byte by byte; a raw CR LF would split its line.
    EXPECT_NE(file.find("\"CR LF inside\"=hex(1):66,69,72,73,74"), std::string::npos);
}

TEST_F(RegistryTest, names_ignoreAsciiCase_andKeepTheCaseTheyWereCreatedWith) {
    OpenTestKey()->WriteString("Datendatei", "old");
    TRegistry registry;
    ASSERT_TRUE(registry.KeyExists("SOFTWARE\\ardune\\TEST"));
    ASSERT_TRUE(registry.OpenKey("software\\ARDUNE\\test", false));
    // The other spelling finds the existing value, so the dword takes the place of the text and
    // the name list still has one entry, in its first spelling.
    registry.WriteInteger("DATENDATEI", 7);
    EXPECT_EQ(registry.ReadInteger("datendatei"), 7);
    EXPECT_EQ(registry.GetValueNames(), std::vector<AnsiString>{"Datendatei"});
    const std::string file = HiveText();
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Ardune\\Test]\r\n"
                        "\"Datendatei\"=dword:00000007\r\n"),
              std::string::npos);
    // A new key below them shows its parents as they were created.
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\ARDUNE\\TEST\\Sub", true));
    EXPECT_NE(HiveText().find("[HKEY_CURRENT_USER\\Software\\Ardune\\Test\\Sub]\r\n"),
              std::string::npos)
        << HiveText();
}

TEST_F(RegistryTest, openKey_createsTheKeyAndEachMissingParentAsItsOwnSection) {
    // Only Software exists at the start, so opening TestKey has to add two sections, Ardune and
    // then Test.
    WriteHive("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\"Keep\"=\"me\"\r\n\r\n");
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(TestKey, false));
    EXPECT_FALSE(registry.KeyExists(TestKey));
    ASSERT_TRUE(registry.OpenKey(TestKey, true));
    // The whole text is compared: the old section must come through byte for byte, and the new
    // ones follow it, parent before child.
    EXPECT_EQ(HiveText(), "REGEDIT4\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software]\r\n\"Keep\"=\"me\"\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Ardune]\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Ardune\\Test]\r\n\r\n");
    EXPECT_TRUE(registry.KeyExists("\\Software\\Ardune"));
    // A path without a leading backslash is taken below the open key.
    ASSERT_TRUE(registry.OpenKey("Sub", true));
    EXPECT_EQ(registry.CurrentPath(), "Software\\Ardune\\Test\\Sub");
}

TEST_F(RegistryTest, openKeyWithoutCreating_leavesNoFileBehind) {
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(TestKey, false));
    // A failed open must not leave an empty hive as a side effect.
    EXPECT_FALSE(HiveExists());
    EXPECT_TRUE(registry.KeyExists("")); // the root always exists
}

TEST_F(RegistryTest, keysOutsideTheCurrentUser_doNotExist) {
    // The same path exists below the current user, so a lookup that ignored the root key would
    // succeed and fail the test.
    OpenTestKey();
    const std::vector<HKEY> roots = {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT};
    for (HKEY root : roots) {
        TRegistry registry;
        registry.SetRootKey(root);
        EXPECT_FALSE(registry.KeyExists(TestKey));
        EXPECT_FALSE(registry.OpenKey(TestKey, false));
        EXPECT_FALSE(registry.OpenKey("Software\\New", true));
    }
    EXPECT_EQ(ParsedHive().FindKey("HKEY_LOCAL_MACHINE\\Software\\New"), nullptr);
}

TEST_F(RegistryTest, keyNamesThatCannotBeStored_areRefused) {
    // A blank that ends a name would be lost from its section line.
    const std::vector<AnsiString> names = {"Software\\\\Double", std::string("Ctl\nName"),
                                           "Software\\\x01", "Software\\Trail ",
                                           "Software\\Inner \\Sub"};
    TRegistry registry;
    for (const AnsiString& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(registry.OpenKey(name, true));
    }
    // The names are refused before anything is written: not even the valid parent Software is
    // created.
    EXPECT_FALSE(HiveExists());
}

TEST_F(RegistryTest, readInteger_raisesForEverythingButAStoredDword) {
    // hex(4) is a dword given as raw bytes. Short has one byte and reads as 5, while Long has
    // five, too many for a dword, and raises. BigEndian has four bytes but another type, so it
    // raises too.
    WriteHive("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ardune\\Test]\r\n"
              "\"Dword\"=dword:fffffff9\r\n"
              "\"Short\"=hex(4):05\r\n"
              "\"Text\"=\"5\"\r\n"
              "\"Long\"=hex(4):01,00,00,00,00\r\n"
              "\"BigEndian\"=hex(5):00,00,00,05\r\n\r\n");
    TRegistry registry;
    EXPECT_THROW(registry.ReadInteger("Dword"), ERegistryException); // no key open yet
    ASSERT_TRUE(registry.OpenKey(TestKey, false));
    // The bits fffffff9 are read as a signed 32-bit number, which gives -7; ReadBool takes it as
    // true because it is not zero.
    EXPECT_EQ(registry.ReadInteger("Dword"), -7);
    EXPECT_EQ(registry.ReadInteger("Short"), 5);
    EXPECT_TRUE(registry.ReadBool("Dword"));
    for (const char* name : {"Absent", "Text", "Long", "BigEndian"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(registry.ReadInteger(name), ERegistryException);
        EXPECT_THROW(registry.ReadBool(name), ERegistryException);
    }
}

TEST_F(RegistryTest, readString_givesTextsUnexpanded_andRaisesForOtherData) {
    // Expand holds the bytes of %HOME%\x and a closing zero. Nul has a zero between a and b, so
    // only "a" is read. Unterminated has no closing zero and is still read in full.
    WriteHive("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ardune\\Test]\r\n"
              "\"Expand\"=hex(2):25,48,4f,4d,45,25,5c,78,00\r\n"
              "\"Nul\"=hex(1):61,00,62,00\r\n"
              "\"Unterminated\"=hex(1):61,62\r\n"
              "\"EmptyBinary\"=hex:\r\n"
              "\"Dword\"=dword:00000001\r\n"
              "\"Binary\"=hex:61,00\r\n\r\n");
    TRegistry registry;
    // Unlike ReadInteger, which raises without an open key, ReadString gives empty text.
    EXPECT_EQ(registry.ReadString("Expand"), ""); // no key open
    ASSERT_TRUE(registry.OpenKey(TestKey, false));
    const std::vector<std::pair<const char*, AnsiString>> texts = {
        {"Expand", "%HOME%\\x"}, {"Nul", "a"},   {"Unterminated", "ab"},
        {"EmptyBinary", ""},     {"Absent", ""},
    };
    for (const auto& [name, text] : texts)
        EXPECT_EQ(registry.ReadString(name), text) << name;
    EXPECT_THROW(registry.ReadString("Dword"), ERegistryException);
    // Binary data raises only when there is some: EmptyBinary above reads as empty text.
    EXPECT_THROW(registry.ReadString("Binary"), ERegistryException);
}

TEST_F(RegistryTest, writes_replaceAValueOfAnyType_inItsPlace) {
    auto registry = OpenTestKey();
    registry->WriteString("First", "text");
    // The length of 4 keeps the zero byte in the data; without it the string would end after the
    // second percent sign.
    registry->WriteData("Second", REG_EXPAND_SZ, std::string("%X%\0", 4));
    registry->WriteData("Third", REG_BINARY, "\x01\x02");
    // Every value now changes its type: text to dword, expandable text to plain text, binary to
    // dword. The positions checked below show that a value is changed where it stands and not
    // removed and added at the end.
    registry->WriteInteger("First", -1);
    registry->WriteString("Second", "plain");
    registry->WriteBool("Third", true);
    const hive::Hive parsed = ParsedHive();
    const hive::Key* key = parsed.FindKey(TestKeyPath);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->Values.size(), 3u);
    EXPECT_EQ(key->Values[0].Name, "First");
    EXPECT_EQ(key->Values[0].Type, REG_DWORD);
    EXPECT_EQ(key->Values[0].Data, std::string(4, '\xff'));
    EXPECT_EQ(key->Values[1].Type, REG_SZ);
    EXPECT_EQ(key->Values[2].Type, REG_DWORD);
    // A bool is stored as a dword of 1 with the low byte first. The length is needed here too, as
    // the data contains zero bytes.
    EXPECT_EQ(key->Values[2].Data, std::string("\x01\0\0\0", 4));
    EXPECT_NE(HiveText().find("\"First\"=dword:ffffffff\r\n"), std::string::npos);
}

TEST_F(RegistryTest, writeWithoutAnOpenKey_raises) {
    TRegistry registry;
    EXPECT_THROW(registry.WriteInteger("x", 1), ERegistryException);
    EXPECT_THROW(registry.WriteString("x", "y"), ERegistryException);
    // The missing key is noticed before the file is touched, so no hive appears.
    EXPECT_FALSE(HiveExists());
}

TEST_F(RegistryTest, unwritableHive_refusesFullAccess_butIsStillRead) {
    OpenTestKey()->WriteString("Value", "stored");
    TRegistry writer;
    // This object opens its key while the hive can still be written, so the later exception comes
    // from the write itself and not from a missing key.
    ASSERT_TRUE(writer.OpenKey(TestKey, false));
    const Identity before = HiveIdentity();
    MakeHiveUnwritable();

    TRegistry registry;
    EXPECT_TRUE(registry.KeyExists(TestKey));
    // OpenKey asks for write access even when it creates nothing, so it fails for a key that
    // KeyExists, which only reads, has just found.
    EXPECT_FALSE(registry.OpenKey(TestKey, false));
    EXPECT_FALSE(registry.OpenKey(TestKey, true));
    EXPECT_FALSE(registry.OpenKey("Software\\New", true));
    EXPECT_EQ(writer.ReadString("Value"), "stored");
    EXPECT_THROW(writer.WriteString("Value", "changed"), ERegistryException);
    // The same inode and the same text show that the file was neither replaced nor changed in
    // place.
    EXPECT_EQ(HiveIdentity(), before);
    EXPECT_TRUE(FilesBeside(".tmp-").empty());
}

TEST_F(RegistryTest, unwritableHive_opensReadOnly_withTheReasonOfTheRefusal) {
    OpenTestKey()->WriteString("Value", "stored");
    MakeHiveUnwritable();
    const Identity before = HiveIdentity();

    TRegistry registry;
    // Clears what earlier calls left, so that the code checked below comes from the refused
    // OpenKey.
    SetLastError(0);
    EXPECT_FALSE(registry.OpenKey(TestKey, false));
    // Root meets a folder in place of the lock file, and opening a folder for writing gives
    // EISDIR; other users are stopped by the permission bits, which give EACCES.
    EXPECT_EQ(GetLastError(), geteuid() == 0 ? EISDIR : EACCES); // the lock beside it
    ASSERT_TRUE(registry.OpenKeyReadOnly(TestKey));
    EXPECT_EQ(registry.ReadString("Value"), "stored");
    EXPECT_THROW(registry.WriteString("Value", "changed"), ERegistryException);
    EXPECT_EQ(HiveIdentity(), before);

    EXPECT_FALSE(registry.OpenKeyReadOnly("Software\\Absent"));
    // ENOENT lets a caller tell an absent key from a refused one.
    EXPECT_EQ(GetLastError(), ENOENT);
}

TEST_F(RegistryTest, readOnlyKey_refusesWritesAlsoInAWritableHive) {
    OpenTestKey()->WriteString("Value", "stored");
    const Identity before = HiveIdentity();
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(TestKey));
    EXPECT_THROW(registry.WriteInteger("Value", 1), ERegistryException);
    EXPECT_EQ(HiveIdentity(), before);
    // The limit belongs to the open key and not to the object: once the key is closed, the same
    // object can open it again for writing.
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKey(TestKey, false));
    EXPECT_NO_THROW(registry.WriteInteger("Value", 1));
}

TEST_F(RegistryTest, configFolderThatCannotBeCreated_refusesFullAccess) {
    PointConfigBelowAFile();
    TRegistry registry;
    // A lookup answers as it would for an empty hive and does not raise.
    EXPECT_FALSE(registry.KeyExists(TestKey));
    EXPECT_FALSE(registry.OpenKey(TestKey, true));
    EXPECT_EQ(registry.ReadString("x"), "");
}

TEST_F(RegistryTest, nothingIsCached_eachOperationReadsTheFileAndEnvironmentAfresh) {
    auto registry = OpenTestKey();
    registry->WriteString("Value", "by the program");
    // This text has bare LF line ends and no blank line at its end, and it must parse as well.
    WriteHive("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ardune\\Test]\n\"Value\"=\"by hand\"\n");
    EXPECT_EQ(registry->ReadString("Value"), "by hand");

    const std::string elsewhere = Home() + "/elsewhere";
    // The object keeps TestKey open, but each call works out the hive's place from the
    // environment, so from here on it looks in a folder that has no hive.
    setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
    EXPECT_EQ(hive::CurrentLocation().File, elsewhere + "/tiravel/HKEY_CURRENT_USER.reg");
    EXPECT_FALSE(registry->KeyExists("\\" + TestKey));
    // The open key does not exist in that hive: a write raises and leaves no hive there.
    EXPECT_THROW(registry->WriteString("Value", "x"), ERegistryException);
    EXPECT_FALSE(std::filesystem::exists(hive::CurrentLocation().File));
}

TEST_F(RegistryTest, hiveAndItsFolder_areForTheOwnerOnly) {
    OpenTestKey()->WriteInteger("x", 1);
    struct stat st {};
    ASSERT_EQ(stat(HivePath().c_str(), &st), 0);
    // The mask removes the file type, which st_mode also holds, and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryTest, homeConfigFolder_isUsedWhenXdgConfigHomeIsUnsetOrEmpty) {
    const char* home = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the text that getenv points to.
    const std::string savedHome = home ? home : "";
    setenv("HOME", Home().c_str(), 1);
    // The empty text stands for a variable that is set but empty, the null pointer for one that is
    // not set.
    for (const char* config : std::initializer_list<const char*>{"", nullptr}) {
        if (config)
            setenv("XDG_CONFIG_HOME", config, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(hive::CurrentLocation().File, Home() + "/.config/tiravel/HKEY_CURRENT_USER.reg");
    }
    setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(RegistryTest, linkedHive_staysLinked_andItsTargetIsReplaced) {
    const std::string target = Home() + "/dotfiles/settings.reg";
    std::filesystem::create_directories(Home() + "/dotfiles");
    std::filesystem::create_directories(Folder());
    // A header alone is a valid hive without keys, so the file is kept and not moved aside as
    // damaged.
    std::ofstream(target) << "REGEDIT4\r\n\r\n";
    std::filesystem::create_symlink(target, HivePath());
    OpenTestKey()->WriteString("Value", "through the link");
    // A rename onto the link's own path would turn the link into a regular file and leave the
    // target as it was; this check and the next rule that out.
    EXPECT_TRUE(std::filesystem::is_symlink(HivePath()));
    EXPECT_NE(ReadFile(target).find("\"Value\"=\"through the link\""), std::string::npos);
}

TEST_F(RegistryTest, hiveThatCannotBeRead_isNeverReplaced) {
    // Something that cannot be read is treated differently from a file that does not parse: it
    // stays where it is, and no key can be created.
    std::filesystem::create_directories(HivePath() + "/inside"); // a folder, not a file
    TRegistry registry;
    EXPECT_FALSE(registry.KeyExists(TestKey));
    EXPECT_FALSE(registry.OpenKey(TestKey, true));
    EXPECT_TRUE(std::filesystem::is_directory(HivePath() + "/inside"));
    EXPECT_TRUE(FilesBeside(".bad-").empty());
}

// --- a file that is not a hive --------------------------------------------------------

TEST_F(RegistryTest, unparseableFile_isMovedAsideUnchanged_andTheStoreGoesOnEmpty) {
    // The value line has no closing quote, and one bad line makes the whole file count as damaged,
    // including its well-formed section.
    const std::string damaged = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n"
                                "\"Datendatei\"=\"C:\\\\important\r\n"; // quote lost
    WriteHive(damaged);
    TRegistry registry;
    // Even this lookup moves the file aside. No new hive takes its place until something is
    // written.
    EXPECT_FALSE(registry.KeyExists("Software"));
    ASSERT_EQ(FilesBeside(".bad-").size(), 1u);
    EXPECT_EQ(ReadFile(FilesBeside(".bad-")[0]), damaged);
    EXPECT_FALSE(HiveExists());

    ASSERT_TRUE(registry.OpenKey(TestKey, true));
    registry.WriteString("Datendatei", "new");
    const hive::Hive parsed = ParsedHive();
    ASSERT_NE(parsed.FindKey("HKEY_CURRENT_USER\\Software"), nullptr);
    // Nothing is salvaged from the damaged text: the new Software section starts without values.
    EXPECT_TRUE(parsed.FindKey("HKEY_CURRENT_USER\\Software")->Values.empty());
    EXPECT_EQ(ReadFile(FilesBeside(".bad-")[0]), damaged);
}

TEST_F(RegistryTest, eachUnparseableFile_getsANameOfItsOwn) {
    const std::vector<std::string> damaged = {"first damaged file", "second damaged file",
                                              "third damaged file"};
    for (const std::string& text : damaged) {
        // Each pass puts damaged text over the hive that the pass before created. The moves follow
        // each other quickly, so a name that was used twice would cost an earlier copy.
        WriteHive(text);
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(TestKey, true)); // a write finds it, too
    }
    std::vector<std::string> kept;
    for (const std::string& path : FilesBeside(".bad-"))
        kept.push_back(ReadFile(path));
    // A folder lists its files in no fixed order, so the texts are sorted; the expected ones are
    // already in ascending order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, damaged);
}

TEST_F(RegistryTest, unparseableFileThatCannotBeMoved_isNeverOverwritten) {
    const std::string damaged = "not a hive at all";
    WriteHive(damaged);
    TRegistry opened;
    // This object needs an open key before the folder is locked, or its write below would raise
    // for the missing key and say nothing about the damaged file.
    ASSERT_TRUE(opened.OpenKey(TestKey, true)); // moves the first one aside
    WriteHive(damaged);
    MakeHiveUnwritable();

    TRegistry registry;
    EXPECT_FALSE(registry.KeyExists(TestKey));
    EXPECT_FALSE(registry.OpenKey(TestKey, true));
    EXPECT_THROW(opened.WriteString("x", "y"), ERegistryException);
    EXPECT_EQ(HiveText(), damaged);
}

// --- several processes ----------------------------------------------------------------

namespace {

// Runs body in a child process that never returns into the test framework.
template <class Body> pid_t Spawn(Body&& body) {
    const pid_t child = fork();
    if (child == 0) {
        // Were an exception to leave this block, the child would go on as a second copy of the
        // test run. Status 2 reports it to the parent instead; the bodies use 3 for failures of
        // their own.
        try {
            body();
        } catch (...) {
            _exit(2);
        }
        // _exit skips the exit handlers and the flushing of stdio buffers, which the child has
        // inherited as copies and which the parent will deal with itself.
        _exit(0);
    }
    return child;
}

// Blocks until the child has ended and reaps it. The result is the raw wait status, to be read
// with macros such as WIFEXITED and WIFSIGNALED.
int ExitStatus(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Each generation's text is large, so that a write takes a while, and tells which
// generation it is, so that a torn or mixed text shows.
std::string Generation(int n) {
    // Generation 27, for example, is "27:" and then 60000 times the letter b, as 27 % 26 is 1.
    return std::to_string(n) + ":" + std::string(60000, static_cast<char>('a' + n % 26));
}

bool IsSomeGeneration(const std::string& data) {
    const size_t colon = data.find(':');
    // There must be at least one character before the colon, and the first character that is not a
    // digit must be the colon itself, so stoi below gets digits only.
    if (colon == 0 || colon == std::string::npos || data.find_first_not_of("0123456789") != colon)
        return false;
    // Building the full text again from its number finds both a text that was cut short and one
    // that mixes the letters of two generations.
    return data == WithNul(Generation(std::stoi(data.substr(0, colon))));
}

} // namespace

TEST_F(RegistryTest, writerKilledAtAnyMoment_leavesTheOldOrTheNewHive) {
    auto registry = OpenTestKey();
    // No child writes this value, so each round must find all its bytes again, although every
    // write of Text replaces the whole file around it.
    registry->WriteData("Keep", REG_BINARY, std::string(5000, '\x5a'));
    registry->WriteString("Text", Generation(0));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = Spawn([&] {
            close(ready[0]);
            TRegistry writer;
            writer.OpenKey(TestKey, false);
            for (int n = 1;; ++n) {
                writer.WriteString("Text", Generation(n));
                // The child signals only after its first complete write, so the kill falls among
                // the later writes and not into the start of the process.
                if (n == 1 && write(ready[1], "x", 1) != 1)
                    _exit(3);
            }
        });
        // The parent must give up its own write end: if the child died before it signalled, the
        // read below would otherwise wait forever instead of returning 0.
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1); // the child is inside its loop
        close(ready[0]);
        // The delays run from 0 to 9900 microseconds in steps of 900.
        usleep(static_cast<useconds_t>(round * 900)); // a different moment each round
        kill(child, SIGKILL);
        // A child that left through _exit after a failure does not count as signalled. The wait
        // also makes sure that the writer is gone before the hive is read.
        EXPECT_TRUE(WIFSIGNALED(ExitStatus(child)));

        const hive::Hive parsed = ParsedHive();
        const hive::Value* keep = StoredValue(parsed, "Keep");
        const hive::Value* text = StoredValue(parsed, "Text");
        ASSERT_TRUE(keep && text);
        EXPECT_EQ(keep->Data, std::string(5000, '\x5a'));
        // Which generation is found depends on the moment of the kill, so any complete one will
        // do.
        EXPECT_TRUE(IsSomeGeneration(text->Data));
        EXPECT_TRUE(FilesBeside(".bad-").empty());
    }
    // The temporary files of killed writers go with the next change.
    registry->WriteString("Text", "done");
    EXPECT_TRUE(FilesBeside(".tmp-").empty());
}

TEST_F(RegistryTest, processesWritingAtOnce_loseNoChange) {
    // The children open the key without creating it, so it has to exist before they start.
    OpenTestKey();
    constexpr int Writers = 3, ValuesEach = 30;
    std::vector<pid_t> children;
    for (int writer = 0; writer < Writers; ++writer) {
        children.push_back(Spawn([writer] {
            TRegistry registry;
            if (!registry.OpenKey(TestKey, false))
                _exit(3);
            // No two writes share a name, from w0-0 to w2-29. A process that saved a hive it had
            // read before another one's change would drop that change, and the count below would
            // fall short.
            for (int i = 0; i < ValuesEach; ++i)
                registry.WriteInteger("w" + std::to_string(writer) + "-" + std::to_string(i), i);
        }));
    }
    for (pid_t child : children) {
        // All children are waited for before the hive is parsed, so the count is taken after the
        // last write.
        const int status = ExitStatus(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const hive::Hive parsed = ParsedHive();
    const hive::Key* key = parsed.FindKey(TestKeyPath);
    ASSERT_NE(key, nullptr);
    // Three writers with 30 values each must leave 90.
    EXPECT_EQ(key->Values.size(), static_cast<size_t>(Writers * ValuesEach));
}
