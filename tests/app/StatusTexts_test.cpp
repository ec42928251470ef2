// What the user is told: a failed connect, from the step that failed and its reason, on
// the fake device and on real pseudo-terminals; an output file that cannot be opened;
// the read-out's progress and result, the clear, the state of the line.
#include "app/StatusTexts.h"

#include "comm/CommThread_Unit.h"
#include "tests/app/AppTestSupport.h"
#include "tests/comm/FakeSerialApi.h"
#include "tests/support/HolderProcess.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handed in as the ports present, so that the expected texts do not depend on the machine the
// tests run on.
const std::vector<AnsiString> TwoPorts = {"/dev/ttyS0", "/dev/ttyUSB0"};

// One injected failure with both texts it must lead to: status is the German sentence for the
// window, line the English one with the program's name in front.
struct ConnectCase {
    PortCall failingCall;
    int error;
    AnsiString port;
    std::string status;
    std::string line;
};

TEST(ConnectFailureTexts, fromTheFailingStepAndItsReason_onTheFakeDevice) {
    using enum PortCall;
    const std::string absent = "/dev/ttyUSB7"; // no such device: no group, no holders
    // Different errors may share a status and still differ in the line: ENOENT and ENXIO both say
    // the port was not found, but the line keeps the system's own reason. EWOULDBLOCK and EBUSY
    // agree in both texts, as does ENOTTY whether it comes from opening or from reading the state.
    // An empty port name outweighs the error, and a COM name is shown with its device, COM3 being
    // /dev/ttyS2. EBADF has no German words, so the system's text stands in.
    const ConnectCase cases[] = {
        {CreateFileA, ENOENT, absent,
         "Schnittstelle /dev/ttyUSB7 nicht gefunden. Ist das Gerät angeschlossen? Vorhanden: "
         "/dev/ttyS0, /dev/ttyUSB0.",
         "tiravel: cannot open port /dev/ttyUSB7: No such file or directory"},
        {CreateFileA, ENOENT, "COM3",
         "Schnittstelle COM3 (/dev/ttyS2) nicht gefunden. Ist das Gerät angeschlossen? "
         "Vorhanden: /dev/ttyS0, /dev/ttyUSB0.",
         "tiravel: cannot open port COM3 (/dev/ttyS2): No such file or directory"},
        {CreateFileA, ENXIO, absent,
         "Schnittstelle /dev/ttyUSB7 nicht gefunden. Ist das Gerät angeschlossen? Vorhanden: "
         "/dev/ttyS0, /dev/ttyUSB0.",
         "tiravel: cannot open port /dev/ttyUSB7: No such device or address"},
        {CreateFileA, EACCES, absent,
         "Keine Berechtigung für /dev/ttyUSB7. Die Zugriffsrechte des Geräts prüfen.",
         "tiravel: cannot open port /dev/ttyUSB7: Permission denied"},
        {CreateFileA, EWOULDBLOCK, absent,
         "/dev/ttyUSB7 ist von einem anderen Programm belegt. Dieses beenden und neu verbinden.",
         "tiravel: cannot open port /dev/ttyUSB7: held by another program"},
        {CreateFileA, EBUSY, absent,
         "/dev/ttyUSB7 ist von einem anderen Programm belegt. Dieses beenden und neu verbinden.",
         "tiravel: cannot open port /dev/ttyUSB7: held by another program"},
        {CreateFileA, ENOTTY, absent,
         "/dev/ttyUSB7 ist keine serielle Schnittstelle. Bitte eine andere wählen.",
         "tiravel: cannot open port /dev/ttyUSB7: not a serial port"},
        {CreateFileA, EIO, absent,
         "Verbinden mit /dev/ttyUSB7 fehlgeschlagen (Öffnen): Ein-/Ausgabefehler.",
         "tiravel: cannot open port /dev/ttyUSB7: Input/output error"},
        {CreateFileA, ENOENT, "",
         "Keine Schnittstelle eingestellt. Bitte unter Einstellungen eine wählen.",
         "tiravel: no port is set"},
        {GetCommState, ENOTTY, absent,
         "/dev/ttyUSB7 ist keine serielle Schnittstelle. Bitte eine andere wählen.",
         "tiravel: cannot open port /dev/ttyUSB7: not a serial port"},
        {SetCommState, EINVAL, absent,
         "/dev/ttyUSB7 lehnt die Leitungseinstellungen ab (ungültiger Wert).",
         "tiravel: cannot configure port /dev/ttyUSB7: the line settings were refused: Invalid "
         "argument"},
        {SetCommTimeouts, EBADF, absent,
         "Verbinden mit /dev/ttyUSB7 fehlgeschlagen (Zeitgrenzen setzen): Bad file descriptor.",
         "tiravel: cannot configure port /dev/ttyUSB7 (setting its timeouts): Bad file "
         "descriptor"},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.status);
        // A new device for each case, so no failure set for one can leak into the next. It is
        // declared before the thread that refers to it and so outlives it.
        FakeSerialApi api;
        {
            // The lock lives in a block of its own and is released before Connect, which works on
            // the same fake device.
            auto lock = api.Lock();
            api.Device().FailingCall = c.failingCall;
            api.Device().FailingError = c.error;
        }
        TCommThread thread(api);
        thread.SetDeviceName(c.port);
        thread.Connect();
        // The port is given as the user typed it, since the texts repeat that name next to the
        // device it stands for.
        const TConnectFailureFacts facts =
            GatherConnectFailure(c.port, thread.LastConnectFailure(), TwoPorts);
        EXPECT_EQ(ConnectFailureStatus(facts), c.status);
        EXPECT_EQ(ConnectFailureLine(facts), c.line);
        thread.Disconnect();
    }
}

// Fills in the facts by hand, because neither a machine without ports nor a port with two holders
// can be arranged reliably.
TEST(ConnectFailureTexts, noPortsAtAll_andSeveralHolders) {
    TConnectFailureFacts facts;
    // Equal names appear once; only a port name that differs from its device gets the device in
    // brackets behind it.
    facts.Port = facts.Device = "/dev/ttyUSB0";
    // Ports is left empty, which turns the list of present ports into the sentence that there are
    // none.
    facts.Failure = {TConnectStep::Open, ENOENT};
    EXPECT_EQ(ConnectFailureStatus(facts), "Schnittstelle /dev/ttyUSB0 nicht gefunden. Ist das "
                                           "Gerät angeschlossen? Es ist keine serielle "
                                           "Schnittstelle vorhanden.");
    facts.Failure = {TConnectStep::Open, EWOULDBLOCK};
    // The holders appear in the order given, separated by commas, and replace the general wording
    // about another program that is used when no holder is known.
    facts.Holders = {{612, "ModemManager"}, {4711, "minicom"}};
    EXPECT_EQ(ConnectFailureStatus(facts), "/dev/ttyUSB0 ist belegt von ModemManager (PID 612), "
                                           "minicom (PID 4711). Das Programm beenden und neu "
                                           "verbinden.");
    EXPECT_EQ(ConnectFailureLine(facts), "tiravel: cannot open port /dev/ttyUSB0: held by another "
                                         "program: ModemManager (pid 612), minicom (pid 4711)");
}

// The real serial layer on real devices: the reason comes from the system.
class RealPortTest : public ::testing::Test {
protected:
    // Connects through the real serial layer and returns the facts of the failure. The reason is
    // read after Disconnect, so the thread has to keep it beyond that call. Holders are looked up
    // here as well, so a process meant to be named must still be running when this is called.
    TConnectFailureFacts ConnectTo(const AnsiString& port) {
        TCommThread thread;
        thread.SetDeviceName(port);
        thread.Connect();
        thread.Disconnect();
        return GatherConnectFailure(port, thread.LastConnectFailure(), TwoPorts);
    }
    TestFolder folder{"tiravel-ports"};
};

TEST_F(RealPortTest, deviceThatDoesNotExist_isNotFound) {
    const TConnectFailureFacts facts = ConnectTo("/dev/tiravel-no-such-port");
    // Comparing the whole failure checks the step together with the error, as the texts depend on
    // both.
    EXPECT_EQ(facts.Failure, (TConnectFailure{TConnectStep::Open, ENOENT}));
    EXPECT_EQ(ConnectFailureStatus(facts),
              "Schnittstelle /dev/tiravel-no-such-port nicht gefunden. Ist das Gerät "
              "angeschlossen? Vorhanden: /dev/ttyS0, /dev/ttyUSB0.");
}

// Both can be opened, but neither is a terminal. The failure must still be reported for the open
// step with ENOTTY, so that the user reads the same sentence as for any other device that is no
// serial port.
TEST_F(RealPortTest, deviceOrFileThatIsNoTerminal_isNotASerialPort) {
    const std::string plain = folder.File("plain");
    std::ofstream(plain) << "x";
    for (const std::string& port : {std::string("/dev/null"), plain}) {
        SCOPED_TRACE(port);
        const TConnectFailureFacts facts = ConnectTo(port);
        EXPECT_EQ(facts.Failure, (TConnectFailure{TConnectStep::Open, ENOTTY}));
        EXPECT_EQ(ConnectFailureStatus(facts),
                  port + " ist keine serielle Schnittstelle. Bitte eine andere wählen.");
    }
}

TEST_F(RealPortTest, portLockedByAnotherProgram_namesItAndItsProcessId) {
    TPseudoTerminal pty;
    // Opens and locks the terminal from a separate process and stays in scope to the end of the
    // test, so it can still be found when the failure is gathered.
    HolderProcess holder(pty.SlavePath(), HolderProcess::Hold::OpenAndLock, "pty-holder");
    const TConnectFailureFacts facts = ConnectTo(pty.SlavePath());
    // Root passes the kernel's exclusive-open check (EBUSY) and meets the lock instead.
    EXPECT_EQ(facts.Failure.Step, TConnectStep::Open);
    // Either error is right, depending on whether the test runs as root; the texts below must be
    // the same for both.
    EXPECT_TRUE(facts.Failure.Error == EWOULDBLOCK || facts.Failure.Error == EBUSY)
        << facts.Failure.Error;
    // The process id differs from run to run, so the expected texts are put together from the
    // holder's real one.
    const std::string pid = std::to_string(holder.Pid());
    EXPECT_EQ(ConnectFailureStatus(facts), pty.SlavePath() + " ist belegt von pty-holder (PID " +
                                               pid + "). Das Programm beenden und neu verbinden.");
    EXPECT_EQ(ConnectFailureLine(facts), "tiravel: cannot open port " + pty.SlavePath() +
                                             ": held by another program: pty-holder (pid " + pid +
                                             ")");
}

// The holder here is the test process itself. It is not offered as a program to close, so the list
// of holders stays empty and the general sentence is used.
TEST_F(RealPortTest, portHeldByASecondConnectionOfThisProcess_isHeldWithoutAName) {
    TPseudoTerminal pty;
    TCommThread first;
    first.SetDeviceName(pty.SlavePath());
    // Must stay connected while ConnectTo tries the same terminal with a thread of its own;
    // without this first connection the second would succeed.
    ASSERT_TRUE(first.Connect());
    const TConnectFailureFacts facts = ConnectTo(pty.SlavePath());
    EXPECT_EQ(ConnectFailureStatus(facts),
              pty.SlavePath() +
                  " ist von einem anderen Programm belegt. Dieses beenden und neu verbinden.");
    first.Disconnect();
}

// A program that has the port open without locking it does not prevent the connection, but it can
// read bytes away, which is why the user is warned and not refused.
TEST_F(RealPortTest, portAnotherProgramHasOpen_connectsWithAWarningThatNamesIt) {
    TPseudoTerminal pty;
    HolderProcess holder(pty.SlavePath(), HolderProcess::Hold::Open, "pty-reader");
    TCommThread thread;
    thread.SetDeviceName(pty.SlavePath());
    ASSERT_TRUE(thread.Connect());
    // Asked while this process has the port open too, yet the result must hold the other program
    // alone.
    const std::vector<TProcessInfo> others = ProcessesUsingPort(pty.SlavePath());
    // Comes before the assertion, which would otherwise leave the function with the port still
    // connected.
    thread.Disconnect();
    ASSERT_EQ(others, (std::vector<TProcessInfo>{{holder.Pid(), "pty-reader"}}));
    const std::string pid = std::to_string(holder.Pid());
    EXPECT_EQ(SharedPortWarning(pty.SlavePath(), others),
              "Achtung: " + pty.SlavePath() + " ist auch von pty-reader (PID " + pid +
                  ") geöffnet; es kann Daten abfangen, die für Tiravel bestimmt sind.");
    // The note has no program name in front, unlike the lines for failures, and gives the same
    // facts in English.
    EXPECT_EQ(SharedPortNote(pty.SlavePath(), others),
              "port " + pty.SlavePath() + " is also open in pty-reader (pid " + pid +
                  "), which may take bytes meant for tiravel");
}

// Gives a terminal to a group and tries to open it as a user outside that group. This needs root
// twice: to change the group and to drop to another user.
TEST_F(RealPortTest, portOfAGroupTheUserIsNotIn_saysWhichGroupToJoin) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the device to another group";
    TPseudoTerminal pty;
    const gid_t dialout = 20;
    // Checks first that group names can be looked up here at all, before the expected texts are
    // built on one.
    ASSERT_EQ(FileGroupName("/dev/null"), "root");
    ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, dialout), 0);
    // Owner and group may read and write and others nothing, so a user who is neither is refused
    // with EACCES.
    ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0660), 0);
    // The callback can return only a string, so error number, status and line travel in one,
    // separated by line feeds, and are compared in one piece.
    const std::optional<std::string> told = RunUnprivileged([&] {
        const TConnectFailureFacts facts = ConnectTo(pty.SlavePath());
        return std::to_string(facts.Failure.Error) + "\n" + ConnectFailureStatus(facts) + "\n" +
               ConnectFailureLine(facts);
    });
    // Without a value the callback gave no result, and reading it below would be undefined.
    ASSERT_TRUE(told.has_value());
    const std::string group = FileGroupName(pty.SlavePath());
    EXPECT_EQ(*told, std::to_string(EACCES) + "\nKeine Berechtigung für " + pty.SlavePath() +
                         ". Den Benutzer in die Gruppe „" + group + "“ aufnehmen (sudo adduser " +
                         "$USER " + group + ") und neu anmelden.\ntiravel: cannot open port " +
                         pty.SlavePath() + ": Permission denied (the device belongs to group " +
                         group + ")");
    // The texts above use whatever name the lookup gave; this line alone ties group 20 to its
    // usual name, so a system that numbers its groups differently fails here and not in the
    // wording.
    EXPECT_EQ(group, "dialout");
}

// The output file opened as the window opens it: an existing file for reading and
// writing, a new one created.
int OpenAsTheWindowDoes(const std::string& path) {
    return FileExists(path) ? FileOpen(path, fmOpenReadWrite) : FileCreate(path);
}

// Tries to open the file and gathers the facts of the failure. If it opens after all, the handle
// is closed and empty facts are returned; their text says that no file is chosen, so the caller's
// comparison fails instead of passing by chance.
TOutputFileFailureFacts FailedOpen(const std::string& path) {
    // Clears an older error, so that the code gathered below belongs to this attempt.
    SetLastError(0);
    const int handle = OpenAsTheWindowDoes(path);
    if (handle >= 0) {
        FileClose(handle);
        return {};
    }
    return GatherOutputFileFailure(path, TOutputFileAction::Open, GetLastError());
}

// The folder is declared before the path taken from it, as members are set up in that order.
class OutputFileTextsTest : public ::testing::Test {
protected:
    TestFolder folder{"tiravel-output"};
    const std::string dir = folder.Path().string();
};

TEST_F(OutputFileTextsTest, fileThatCannotBeOpened_saysWhyInGermanAndEnglish) {
    std::filesystem::create_directory(dir + "/sub");
    const std::string held = folder.File("held.txt");
    // The file must exist before the other process is started on it, since that process opens and
    // locks it.
    std::ofstream(held) << "x";
    HolderProcess holder(held, HolderProcess::Hold::OpenAndLock, "file-holder");
    const std::string pid = std::to_string(holder.Pid());
    // Each path comes with its German reason first and its English one second; the sentence around
    // them is the same for all and is added in the loop.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {dir + "/no-folder/out.txt",
         {"der Ordner „" + dir + "/no-folder“ existiert nicht.", "No such file or directory"}},
        {dir + "/sub", {"das ist ein Ordner.", "Is a directory"}},
        {held,
         {"sie ist geöffnet von file-holder (PID " + pid + ").",
          "held by another program: file-holder (pid " + pid + ")"}},
    };
    for (const auto& [path, texts] : cases) {
        SCOPED_TRACE(path);
        const TOutputFileFailureFacts facts = FailedOpen(path);
        EXPECT_EQ(OutputFileFailureStatus(facts),
                  "Ausgabedatei „" + path + "“ kann nicht geöffnet werden: " + texts.first);
        EXPECT_EQ(OutputFileFailureLine(facts),
                  "tiravel: cannot open output file " + path + ": " + texts.second);
    }
}

// An existing file fails on its own permissions, a new one on those of its folder, and the text
// must name the right one of the two.
TEST_F(OutputFileTextsTest, fileOrFolderTheUserMayNotWrite_saysWhichOfThem) {
    const std::string existing = folder.File("existing.txt");
    std::ofstream(existing) << "x";
    // As root the attempt is made by another user, so the bits for others count: 0755 lets that
    // user enter the folder but not write to it. Without root it is the owner who tries, and write
    // permission has to be taken from everyone, hence 0555, and 0444 for the file.
    chmod(dir.c_str(), geteuid() == 0 ? 0755 : 0555);
    chmod(existing.c_str(), geteuid() == 0 ? 0644 : 0444);
    const std::optional<std::string> told = RunUnprivileged([&] {
        return OutputFileFailureStatus(FailedOpen(existing)) + "\n" +
               OutputFileFailureStatus(FailedOpen(dir + "/new.txt")) + "\n" +
               OutputFileFailureLine(FailedOpen(dir + "/new.txt"));
    });
    // Gives the folder its write permission back so that its contents can be deleted, and does so
    // before the assertion, which may leave the test.
    chmod(dir.c_str(), 0700);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(*told, "Ausgabedatei „" + existing +
                         "“ kann nicht geöffnet werden: keine Schreibberechtigung für die "
                         "Datei.\nAusgabedatei „" +
                         dir +
                         "/new.txt“ kann nicht geöffnet werden: keine "
                         "Schreibberechtigung im Ordner „" +
                         dir + "“.\ntiravel: cannot open output file " + dir +
                         "/new.txt: Permission denied");
}

// A full or read-only disk is hard to bring about in a test, so the facts are made up. ETXTBSY
// stands for the errors without German words of their own, for which the system's text is used.
TEST(OutputFileTexts, otherCommonReasons_haveGermanWords_theRestTheSystemsText) {
    const std::pair<int, std::string> cases[] = {
        {EROFS, "das Dateisystem ist nur lesbar"},
        {ENOSPC, "der Datenträger ist voll"},
        {EDQUOT, "das Speicherkontingent ist erschöpft"},
        {ETXTBSY, "Text file busy"},
    };
    for (const auto& [error, reason] : cases) {
        TOutputFileFailureFacts facts;
        facts.Path = "/data/out.txt";
        // The action chooses the verb: a failed write says the file cannot be written, where a
        // failed open says it cannot be opened.
        facts.Action = TOutputFileAction::Write;
        facts.Error = error;
        EXPECT_EQ(OutputFileFailureStatus(facts),
                  "Ausgabedatei „/data/out.txt“ kann nicht geschrieben werden: " + reason + ".");
    }
    // Empty facts have no path, and that is reported as a file not yet chosen, whatever the error.
    EXPECT_EQ(OutputFileFailureStatus({}),
              "Keine Ausgabedatei angegeben. Bitte unter Einstellungen eine wählen.");
}

// Numbers are grouped by dots in the German texts only; 1234 records read 1.234 in the window and
// 1234 in the English line.
TEST(ReadoutTexts, progressAndResult_withGermanThousandsSeparators) {
    EXPECT_EQ(GroupedNumber(0), "0");
    // The last number without a dot; one more gives the first with one.
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1.000");
    EXPECT_EQ(GroupedNumber(1234567), "1.234.567");
    EXPECT_EQ(ReadoutProgressStatus(1234, 5000, 98765),
              "Auslesen: 1.234 von 5.000 Datensätzen, 98.765 Bytes");
    // A count of one takes the singular for records and bytes alike, and without an announced
    // total the part naming it is left out.
    EXPECT_EQ(ReadoutProgressStatus(1, std::nullopt, 1), "Auslesen: 1 Datensatz, 1 Byte");

    TReadoutResult result;
    result.Saved = 5000;
    result.Announced = 5000;
    result.Bytes = 400123;
    result.OutputFile = "/home/anna/logger.txt";
    EXPECT_EQ(ReadoutResultStatus(result),
              "Alle 5.000 Datensätze gespeichert in „/home/anna/logger.txt“ (400.123 Bytes).");
    // A complete read-out yields an empty line, so there is nothing to report on the English side.
    EXPECT_EQ(ReadoutResultLine("/dev/ttyUSB0", result), "");

    // The same result is changed step by step from here on; what is not set again, such as the
    // total and the bytes, carries over.
    result.Saved = 1234;
    result.Shortfall = TReadoutShortfall::LineLost;
    EXPECT_EQ(ReadoutResultStatus(result),
              "Unvollständig: 1.234 von 5.000 Datensätzen gespeichert in "
              "„/home/anna/logger.txt“ (400.123 Bytes); die Verbindung ist abgebrochen.");
    EXPECT_EQ(ReadoutResultLine("/dev/ttyUSB0", result),
              "tiravel: read-out from port /dev/ttyUSB0 incomplete: 1234 of 5000 records saved "
              "in /home/anna/logger.txt: the line was lost");

    result.Shortfall = TReadoutShortfall::FileFailed;
    // The detail appears in brackets behind the reason and in the window's language, because it is
    // put into the German sentence as it stands.
    result.Detail = "der Datenträger ist voll";
    EXPECT_EQ(ReadoutResultStatus(result),
              "Unvollständig: 1.234 von 5.000 Datensätzen gespeichert in "
              "„/home/anna/logger.txt“ (400.123 Bytes); die Ausgabedatei hat nicht alles "
              "aufgenommen (der Datenträger ist voll).");

    // The fields follow the order saved, announced, bytes, file, shortfall, detail. With nothing
    // received, file name and counts are left out and only the silence of the device is told.
    const TReadoutResult nothing{0, std::nullopt, 0, "/x", TReadoutShortfall::NothingCame, ""};
    EXPECT_EQ(ReadoutResultStatus(nothing),
              "Keine Daten erhalten: das Gerät hat nicht geantwortet.");
    EXPECT_EQ(
        ReadoutResultLine("COM1", nothing),
        "tiravel: no read-out arrived from port COM1 (/dev/ttyS0): the device did not answer");
}

TEST(LineTexts, clearStateAndSettings) {
    EXPECT_EQ(ClearSentStatus(), "Befehl „Speicher löschen“ gesendet.");
    // Bytes that cannot be shown as text, such as control characters, appear as two hexadecimal
    // digits in angle brackets, so CR LF reads <0D><0A> and the answer stays on one line.
    EXPECT_EQ(ClearAnswerStatus("OK\r\n"), "Speicher löschen: Antwort des Geräts „OK<0D><0A>“.");
    // The byte E4 would be a letter in Latin-1 but is shown by its number too, so the status does
    // not depend on a character set.
    EXPECT_EQ(ClearAnswerStatus("\x02\xe4"), "Speicher löschen: Antwort des Geräts „<02><E4>“.");
    EXPECT_EQ(ClearNotSentLine("/dev/ttyUSB0"),
              "tiravel: clear command not sent: cannot write to port /dev/ttyUSB0");
    EXPECT_EQ(ConnectedStatus("COM2"), "Verbunden mit COM2 (/dev/ttyS1).");
    EXPECT_EQ(NotConnectedStatus(), "Nicht verbunden.");
    EXPECT_EQ(LineLostStatus("/dev/ttyUSB0"),
              "Verbindung zu /dev/ttyUSB0 verloren – neuer Versuch jede Sekunde. Gerät "
              "angeschlossen?");
    EXPECT_EQ(LineBackStatus("/dev/ttyUSB0"), "Verbindung zu /dev/ttyUSB0 wiederhergestellt.");
    // The flag tells whether a port is connected. If not, the advice is to connect first and the
    // error is not mentioned.
    EXPECT_EQ(CommandNotSentStatus("/dev/ttyUSB0", false, 0),
              "Befehl nicht gesendet: nicht verbunden. Erst „Connect“ drücken.");
    // Connected but timed out: the device is named, as the fault lies with the line and not with a
    // missing connection.
    EXPECT_EQ(CommandNotSentStatus("/dev/ttyUSB0", true, ETIMEDOUT),
              "Befehl nicht gesendet: /dev/ttyUSB0 nimmt keine Daten an (Zeitüberschreitung).");
    EXPECT_EQ(LineLostLine("/dev/ttyUSB0"), "tiravel: lost the line to port /dev/ttyUSB0");
    // EROFS gets the same words as for an output file, here in brackets behind the path of the
    // settings file.
    EXPECT_EQ(SettingsReadOnlyStatus("/home/anna/.config/tiravel/HKEY_CURRENT_USER.reg", EROFS),
              "Einstellungen können nicht gespeichert werden: "
              "„/home/anna/.config/tiravel/HKEY_CURRENT_USER.reg“ (das Dateisystem ist nur "
              "lesbar).");
    EXPECT_EQ(MissingSettingLine(TMissingSetting::Port),
              "tiravel: no port is set (choose one in the settings dialog)");
}

} // namespace
