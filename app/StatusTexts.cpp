/*
 * Translates error codes, port names and read-out results into finished sentences, and keeps no
 * state between calls. For failures the work has two stages: a Gather function collects the facts
 * into a struct, then a Status or Line function words that same struct in German or English.
 * Connect failures pass through TroubleOf in both languages, so the two texts agree on the kind of
 * trouble. Gather soon after the failure, since the holders of a device and the state of a file
 * can change.
 */
#include "app/StatusTexts.h"

#include "platform/CommPort.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

// What a failed connect comes down to, for the user.
enum class TPortTrouble { NoPortSet, NotFound, NoPermission, Held, NotSerial, Refused, Other };

// The same errno means different things at different steps, so the step is looked at first. ENOTTY
// from Open or GetState means the device is not a serial port, while from SetState it counts as
// refused settings, like every other error there. An empty port name is settled before that,
// whatever the error says.
TPortTrouble TroubleOf(const TConnectFailureFacts& facts) {
    if (facts.Port.empty())
        return TPortTrouble::NoPortSet;
    const int error = facts.Failure.Error;
    switch (facts.Failure.Step) {
    case TConnectStep::Open:
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            return TPortTrouble::NotFound;
        if (error == EACCES || error == EPERM)
            return TPortTrouble::NoPermission;
        if (error == EBUSY || error == EWOULDBLOCK)
            return TPortTrouble::Held;
        if (error == ENOTTY)
            return TPortTrouble::NotSerial;
        return TPortTrouble::Other;
    case TConnectStep::GetState:
        return error == ENOTTY ? TPortTrouble::NotSerial : TPortTrouble::Other;
    case TConnectStep::SetState:
        return TPortTrouble::Refused;
    // The timeout and queue steps land here. They get the general text, which names the step.
    default:
        return TPortTrouble::Other;
    }
}

// Our own words for the reasons a user meets most; the system's text for the rest.
std::string GermanReason(int error) {
    // The texts are fragments without a capital or full stop of their own making, because callers
    // set them in brackets or after a colon. Keep new ones in that form. EWOULDBLOCK has the same
    // value as EAGAIN on Linux, so adding a case for EAGAIN would not compile there.
    switch (error) {
    case ENOENT:
        return "nicht vorhanden";
    case EACCES:
    case EPERM:
        return "keine Berechtigung";
    case EROFS:
        return "das Dateisystem ist nur lesbar";
    case ENOSPC:
        return "der Datenträger ist voll";
    case EDQUOT:
        return "das Speicherkontingent ist erschöpft";
    case EISDIR:
        return "das ist ein Ordner";
    case ENOTDIR:
        return "ein Teil des Pfads ist kein Ordner";
    case EWOULDBLOCK:
    case EBUSY:
        return "von einem anderen Programm belegt";
    case ENOTTY:
        return "keine serielle Schnittstelle";
    case EINVAL:
        return "ungültiger Wert";
    case EIO:
        return "Ein-/Ausgabefehler";
    case ETIMEDOUT:
        return "Zeitüberschreitung";
    case ENAMETOOLONG:
        return "der Name ist zu lang";
    default:
        // This text comes from outside the table, so it need not be German.
        return SysErrorMessage(error);
    }
}

std::string Quoted(const std::string& text) {
    return "„" + text + "“";
}

// "COM1 (/dev/ttyS0)" for a name that stands for another device path, else the name.
std::string PortLabel(const AnsiString& port, const AnsiString& device) {
    // The || binds tighter than the ?:, so either condition gives the bare name. "/dev/ttyUSB0"
    // standing for itself is thus not shown twice.
    return device.empty() || device == port ? port : port + " (" + device + ")";
}

// Looks the device up at the moment of the call. Callers that already hold gathered facts use the
// two-argument form, so their text matches what was found at the time of the failure.
std::string PortLabel(const AnsiString& port) {
    return PortLabel(port, SerialDevicePath(port).value_or(""));
}

// The separator goes in front of a part once there is text before it, so one part stays without a
// comma and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// "minicom (PID 1234), screen (PID 99)"; pidWord is the language's word for it.
std::string ProcessList(const std::vector<TProcessInfo>& processes, const char* pidWord) {
    std::vector<std::string> parts;
    // A process whose command is empty is still listed, as "? (PID 1234)", because the number
    // alone is enough to find it.
    for (const TProcessInfo& process : processes)
        parts.push_back((process.Command.empty() ? "?" : process.Command) + " (" + pidWord + " " +
                        std::to_string(process.Pid) + ")");
    return Joined(parts);
}

// What a text says in each language; the status bar speaks German, standard error and
// the run log English.
struct TWording {
    const char* German;
    const char* English;
};

// Both languages sit side by side so that a new step gets both. The phrases must read well inside
// brackets after "fehlgeschlagen" and "cannot configure port". Open has no case of its own and
// takes the default.
TWording StepWording(TConnectStep step) {
    switch (step) {
    case TConnectStep::GetState:
        return {"Einstellungen lesen", "reading its line settings"};
    case TConnectStep::SetState:
        return {"Leitungseinstellungen setzen", "setting its line settings"};
    case TConnectStep::GetTimeouts:
        return {"Zeitgrenzen lesen", "reading its timeouts"};
    case TConnectStep::SetTimeouts:
        return {"Zeitgrenzen setzen", "setting its timeouts"};
    case TConnectStep::SetupQueues:
        return {"Puffer einrichten", "setting its queue sizes"};
    default:
        return {"Öffnen", "opening it"};
    }
}

const char* StepInGerman(TConnectStep step) {
    return StepWording(step).German;
}

const char* StepInEnglish(TConnectStep step) {
    return StepWording(step).English;
}

// Expects the label ready made, so that the name reads the same as in the other connect texts. The
// list of ports is as old as the facts.
std::string NotFoundStatus(const TConnectFailureFacts& facts, const std::string& label) {
    std::string text = "Schnittstelle " + label + " nicht gefunden. Ist das Gerät angeschlossen? ";
    if (facts.ExistingPorts.empty())
        return text + "Es ist keine serielle Schnittstelle vorhanden.";
    return text + "Vorhanden: " + Joined(facts.ExistingPorts) + ".";
}

std::string NoPermissionStatus(const TConnectFailureFacts& facts, const std::string& label) {
    const std::string text = "Keine Berechtigung für " + label + ". ";
    // Joining root's group is no advice to give.
    if (facts.DeviceGroup.empty() || facts.DeviceGroup == "root")
        return text + "Die Zugriffsrechte des Geräts prüfen.";
    return text + "Den Benutzer in die Gruppe " + Quoted(facts.DeviceGroup) +
           " aufnehmen (sudo adduser $USER " + facts.DeviceGroup + ") und neu anmelden.";
}

// An empty list does not contradict the trouble: the error code already said the device is busy,
// and only the names are lacking.
std::string HeldStatus(const TConnectFailureFacts& facts, const std::string& label) {
    if (facts.Holders.empty())
        return label + " ist von einem anderen Programm belegt. Dieses beenden und neu verbinden.";
    return label + " ist belegt von " + ProcessList(facts.Holders, "PID") +
           ". Das Programm beenden und neu verbinden.";
}

std::string Counted(uint64_t count, const char* one, const char* many) {
    return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

// The two forms differ in grammar: "von" needs the dative "Datensätzen", a plain count does not.
// An announced 0 is still an announcement, since the optional is tested and not its value, and
// gives "0 von 0 Datensätzen".
std::string RecordsOfAnnounced(uint64_t records, std::optional<uint64_t> announced) {
    if (announced)
        return GroupedNumber(records) + " von " + GroupedNumber(*announced) + " Datensätzen";
    return Counted(records, "Datensatz", "Datensätze");
}

// The phrases are clauses that callers put after a colon or semicolon, so they have no full stop.
// None yields empty strings and not null pointers, because callers build a std::string from them.
TWording ShortfallWording(TReadoutShortfall shortfall) {
    switch (shortfall) {
    case TReadoutShortfall::NothingCame:
        return {"das Gerät hat nicht geantwortet", "the device did not answer"};
    case TReadoutShortfall::DeviceSilent:
        return {"das Gerät hat aufgehört zu senden", "the device stopped sending"};
    case TReadoutShortfall::LineLost:
        return {"die Verbindung ist abgebrochen", "the line was lost"};
    case TReadoutShortfall::Disconnected:
        return {"die Verbindung wurde getrennt", "the port was disconnected"};
    case TReadoutShortfall::FileFailed:
        return {"die Ausgabedatei hat nicht alles aufgenommen",
                "the output file did not take every write"};
    case TReadoutShortfall::BadData:
        return {"die Daten sind fehlerhaft", "the read-out could not be decoded"};
    case TReadoutShortfall::None:
        break;
    }
    return {"", ""};
}

// Only a failed file and bad data have a reason to show.
bool ShowsDetail(const TReadoutResult& result) {
    return !result.Detail.empty() && (result.Shortfall == TReadoutShortfall::FileFailed ||
                                      result.Shortfall == TReadoutShortfall::BadData);
}

// The detail goes in brackets here, since more text or a full stop follows. The English twin ends
// its line with it and uses a colon.
std::string ShortfallInGerman(const TReadoutResult& result) {
    const std::string text = ShortfallWording(result.Shortfall).German;
    return ShowsDetail(result) ? text + " (" + result.Detail + ")" : text;
}

std::string ShortfallInEnglish(const TReadoutResult& result) {
    const std::string text = ShortfallWording(result.Shortfall).English;
    return ShowsDetail(result) ? text + ": " + result.Detail : text;
}

} // namespace

std::vector<TProcessInfo> ProcessesUsingPort(const AnsiString& port) {
    const std::optional<std::string> device = SerialDevicePath(port);
    // A name without a device ends here, so ProcessesUsingFile is never asked about an empty path.
    return device ? ProcessesUsingFile(*device) : std::vector<TProcessInfo>{};
}

TConnectFailureFacts GatherConnectFailure(const AnsiString& port, const TConnectFailure& failure,
                                          std::vector<AnsiString> existingPorts) {
    TConnectFailureFacts facts;
    facts.Port = port;
    facts.Device = SerialDevicePath(port).value_or("");
    facts.Failure = failure;
    facts.ExistingPorts = std::move(existingPorts);
    // Group and holders explain only a failed open. At a later step the device had already been
    // opened, so both stay empty and the texts must cope with that.
    if (!facts.Device.empty() && failure.Step == TConnectStep::Open) {
        facts.DeviceGroup = FileGroupName(facts.Device);
        facts.Holders = ProcessesUsingFile(facts.Device);
    }
    return facts;
}

// Cases with advice of their own leave the error code out. Refused and Other show it through
// GermanReason, as there it is the only clue to the cause. Other breaks out of the switch to the
// general text, which also names the step.
std::string ConnectFailureStatus(const TConnectFailureFacts& facts) {
    const std::string label = PortLabel(facts.Port, facts.Device);
    switch (TroubleOf(facts)) {
    case TPortTrouble::NoPortSet:
        return "Keine Schnittstelle eingestellt. Bitte unter Einstellungen eine wählen.";
    case TPortTrouble::NotFound:
        return NotFoundStatus(facts, label);
    case TPortTrouble::NoPermission:
        return NoPermissionStatus(facts, label);
    case TPortTrouble::Held:
        return HeldStatus(facts, label);
    case TPortTrouble::NotSerial:
        return label + " ist keine serielle Schnittstelle. Bitte eine andere wählen.";
    case TPortTrouble::Refused:
        return label + " lehnt die Leitungseinstellungen ab (" + GermanReason(facts.Failure.Error) +
               ").";
    case TPortTrouble::Other:
        break;
    }
    return "Verbinden mit " + label + " fehlgeschlagen (" + StepInGerman(facts.Failure.Step) +
           "): " + GermanReason(facts.Failure.Error) + ".";
}

std::string ConnectFailureLine(const TConnectFailureFacts& facts) {
    const std::string label = PortLabel(facts.Port, facts.Device);
    const std::string reason = SysErrorMessage(facts.Failure.Error);
    switch (TroubleOf(facts)) {
    case TPortTrouble::NoPortSet:
        return "tiravel: no port is set";
    // Unlike the German text, this one names the group even when it is root, because it states a
    // fact and gives no advice.
    case TPortTrouble::NoPermission:
        return "tiravel: cannot open port " + label + ": " + reason +
               (facts.DeviceGroup.empty()
                    ? ""
                    : " (the device belongs to group " + facts.DeviceGroup + ")");
    case TPortTrouble::Held:
        return "tiravel: cannot open port " + label + ": held by another program" +
               (facts.Holders.empty() ? "" : ": " + ProcessList(facts.Holders, "pid"));
    case TPortTrouble::NotSerial:
        return "tiravel: cannot open port " + label + ": not a serial port";
    case TPortTrouble::Refused:
        return "tiravel: cannot configure port " + label +
               ": the line settings were refused: " + reason;
    // NotFound needs no wording of its own in English, as the system's text already says it:
    // ENOENT on opening COM9 gives "cannot open port COM9: " and that text. The German version
    // adds the list of ports instead.
    case TPortTrouble::NotFound:
    case TPortTrouble::Other:
        break;
    }
    // Only the open step is described as opening. For later steps the line says configure and adds
    // which one, so a failed GetTimeouts reads "(reading its timeouts)".
    if (facts.Failure.Step == TConnectStep::Open)
        return "tiravel: cannot open port " + label + ": " + reason;
    return "tiravel: cannot configure port " + label + " (" + StepInEnglish(facts.Failure.Step) +
           "): " + reason;
}

// Expects at least one process in the list. With none the sentence would have a gap where the
// names belong.
std::string SharedPortWarning(const AnsiString& port, const std::vector<TProcessInfo>& others) {
    return "Achtung: " + PortLabel(port) + " ist auch von " + ProcessList(others, "PID") +
           " geöffnet; es kann Daten abfangen, die für Tiravel bestimmt sind.";
}

std::string SharedPortNote(const AnsiString& port, const std::vector<TProcessInfo>& others) {
    return "port " + PortLabel(port) + " is also open in " + ProcessList(others, "pid") +
           ", which may take bytes meant for tiravel";
}

TOutputFileFailureFacts GatherOutputFileFailure(const AnsiString& path, TOutputFileAction action,
                                                int error) {
    TOutputFileFailureFacts facts;
    facts.Path = path;
    facts.Action = action;
    facts.Error = error;
    struct stat info {};
    // Asks after the failure, so it tells whether the path can be found now. The struct is read
    // further down only when stat succeeded, and an empty path is not looked up.
    facts.Existed = !path.empty() && stat(path.c_str(), &info) == 0;
    // Replaces the caller's error, so this must come before the test for a lock: a folder is then
    // reported as a folder and no holders are searched.
    if (facts.Existed && S_ISDIR(info.st_mode))
        facts.Error = EISDIR;
    if (facts.Error == EWOULDBLOCK)
        facts.Holders = ProcessesUsingFile(path);
    return facts;
}

// An empty path is answered first, before an error code that would say little about it. ENOENT,
// the permission errors and the lock get sentences of their own, because here they concern a file
// or its folder, while GermanReason words them for any object.
std::string OutputFileFailureStatus(const TOutputFileFailureFacts& facts) {
    if (facts.Path.empty())
        return "Keine Ausgabedatei angegeben. Bitte unter Einstellungen eine wählen.";
    const std::string what =
        "Ausgabedatei " + Quoted(facts.Path) + " kann nicht " +
        (facts.Action == TOutputFileAction::Open ? "geöffnet" : "geschrieben") + " werden: ";
    const std::string folder = Quoted(ParentFolder(facts.Path));
    switch (facts.Error) {
    // The folder is blamed because a file that is merely absent would be created on opening, so
    // ENOENT points to the path above it.
    case ENOENT:
        return what + "der Ordner " + folder + " existiert nicht.";
    case EACCES:
    case EPERM:
        // Existed decides whose rights matter: an existing file refuses by its own, a new one is
        // refused by the folder it should be created in.
        return what + (facts.Existed ? "keine Schreibberechtigung für die Datei."
                                     : "keine Schreibberechtigung im Ordner " + folder + ".");
    case EWOULDBLOCK:
        if (facts.Holders.empty())
            return what + "sie ist von einem anderen Programm gesperrt.";
        return what + "sie ist geöffnet von " + ProcessList(facts.Holders, "PID") + ".";
    default:
        return what + GermanReason(facts.Error) + ".";
    }
}

// Tests the empty path first like the German version, and borrows the missing setting's line so
// that both situations read the same. Only the lock has its own English words; the rest is the
// system's text.
std::string OutputFileFailureLine(const TOutputFileFailureFacts& facts) {
    if (facts.Path.empty())
        return MissingSettingLine(TMissingSetting::OutputFile);
    const std::string what = std::string("tiravel: cannot ") +
                             (facts.Action == TOutputFileAction::Open ? "open" : "write") +
                             " output file " + facts.Path + ": ";
    if (facts.Error == EWOULDBLOCK)
        return what + "held by another program" +
               (facts.Holders.empty() ? "" : ": " + ProcessList(facts.Holders, "pid"));
    return what + SysErrorMessage(facts.Error);
}

std::string MissingSettingLine(TMissingSetting setting) {
    return setting == TMissingSetting::Port
               ? "tiravel: no port is set (choose one in the settings dialog)"
               : "tiravel: no output file is set (choose one in the settings dialog)";
}

std::string GroupedNumber(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in when the digits still to come are a multiple of three. For 123456 that
        // holds at i = 3, giving 123.456. It holds at i = 0 as well, and the test i > 0 prevents a
        // leading dot.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += '.';
        grouped += digits[i];
    }
    return grouped;
}

std::string ReadoutProgressStatus(uint64_t records, std::optional<uint64_t> announced,
                                  uint64_t bytes) {
    return "Auslesen: " + RecordsOfAnnounced(records, announced) + ", " +
           Counted(bytes, "Byte", "Bytes");
}

// Picks one of three sentences by the shortfall. NothingCame names neither file nor counts, as
// there is nothing to report about them. The other shortfalls give both, so the user can see how
// much was kept.
std::string ReadoutResultStatus(const TReadoutResult& result) {
    const std::string file = Quoted(result.OutputFile);
    const std::string bytes = Counted(result.Bytes, "Byte", "Bytes");
    if (result.Shortfall == TReadoutShortfall::None) {
        // Without an announced count the number saved stands in for it. A total of 1 gives "Der
        // Datensatz", 1234 gives "Alle 1.234 Datensätze".
        const uint64_t all = result.Announced.value_or(result.Saved);
        return (all == 1 ? "Der Datensatz" : "Alle " + GroupedNumber(all) + " Datensätze") +
               " gespeichert in " + file + " (" + bytes + ").";
    }
    if (result.Shortfall == TReadoutShortfall::NothingCame)
        return "Keine Daten erhalten: " + ShortfallInGerman(result) + ".";
    return "Unvollständig: " + RecordsOfAnnounced(result.Saved, result.Announced) +
           " gespeichert in " + file + " (" + bytes + "); " + ShortfallInGerman(result) + ".";
}

// Numbers stay ungrouped here, unlike in the German texts: 1234 of 5000, without dots. When no
// count was announced, the "of" part drops out and the line reads "1234 records saved".
std::string ReadoutResultLine(const AnsiString& port, const TReadoutResult& result) {
    if (result.Shortfall == TReadoutShortfall::None)
        return "";
    const std::string label = PortLabel(port);
    if (result.Shortfall == TReadoutShortfall::NothingCame)
        return "tiravel: no read-out arrived from port " + label + ": " +
               ShortfallInEnglish(result);
    const std::string of = result.Announced ? " of " + std::to_string(*result.Announced) : "";
    return "tiravel: read-out from port " + label + " incomplete: " + std::to_string(result.Saved) +
           of + " records saved in " + result.OutputFile + ": " + ShortfallInEnglish(result);
}

// The last result is read only for LastNotSaved and must then carry a real shortfall, or the
// bracket would end without a reason. The closing question is shared by all the doubts.
std::string ClearQuestion(TClearDoubt doubt, const TReadoutResult& last) {
    std::string why;
    switch (doubt) {
    case TClearDoubt::StillArriving:
        why = "Es kommen noch Daten vom Gerät.";
        break;
    case TClearDoubt::NothingRead:
        why = "Seit dem Verbinden wurde nichts ausgelesen.";
        break;
    case TClearDoubt::LastNotSaved:
        why = "Der letzte Auslesevorgang wurde nicht vollständig gespeichert (" +
              RecordsOfAnnounced(last.Saved, last.Announced) + "; " + ShortfallInGerman(last) +
              ").";
        break;
    }
    return why + " Trotzdem den Speicher des Geräts löschen?";
}

std::string CommandNotSentStatus(const AnsiString& port, bool connected, int error) {
    // Without a connection the error has no meaning, so it is ignored and the user is told to
    // connect. Otherwise it goes through GermanReason, where ETIMEDOUT gives "Zeitüberschreitung".
    if (!connected)
        return "Befehl nicht gesendet: nicht verbunden. Erst „Connect“ drücken.";
    return "Befehl nicht gesendet: " + PortLabel(port) + " nimmt keine Daten an (" +
           GermanReason(error) + ").";
}

std::string ClearSentStatus() {
    return "Befehl „Speicher löschen“ gesendet.";
}

// Bytes from 0x7F up are shown in hex as well, since a lone high byte would not be valid UTF-8 in
// the status bar. An answer of OK with carriage return and line feed appears as OK<0D><0A>.
// Printable characters pass unchanged, including a real "<".
std::string ClearAnswerStatus(const std::string& answer) {
    std::string shown;
    for (const char c : answer) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            // Two brackets, two digits and the ending zero take five of the eight bytes. The
            // unsigned byte matters: a negative char would print more digits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            shown += hex;
        }
    }
    return "Speicher löschen: Antwort des Geräts " + Quoted(shown) + ".";
}

std::string ClearNotSentLine(const AnsiString& port) {
    return "tiravel: clear command not sent: cannot write to port " + PortLabel(port);
}

// Resolves the port's device anew, as do the line texts below, so a name like COM1 is shown with
// the device it stands for at that moment.
std::string ConnectedStatus(const AnsiString& port) {
    return "Verbunden mit " + PortLabel(port) + ".";
}

std::string NotConnectedStatus() {
    return "Nicht verbunden.";
}

// Promises a retry every second but starts none: the text must be kept in step with the interval
// the caller really uses.
std::string LineLostStatus(const AnsiString& port) {
    return "Verbindung zu " + PortLabel(port) +
           " verloren – neuer Versuch jede Sekunde. Gerät angeschlossen?";
}

std::string LineBackStatus(const AnsiString& port) {
    return "Verbindung zu " + PortLabel(port) + " wiederhergestellt.";
}

std::string LineLostLine(const AnsiString& port) {
    return "tiravel: lost the line to port " + PortLabel(port);
}

// Takes the error as an argument and not from errno, so the caller can show it long after the
// failed attempt. EROFS, for example, ends the text with "(das Dateisystem ist nur lesbar)".
std::string SettingsReadOnlyStatus(const AnsiString& settingsFile, int error) {
    return "Einstellungen können nicht gespeichert werden: " + Quoted(settingsFile) + " (" +
           GermanReason(error) + ").";
}
