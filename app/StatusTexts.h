#pragma once
// Every text that tells the user what happened, built in one place: the German ones for
// the main window's status bar (UTF-8, with our own words for the common reasons and
// the system's text otherwise) and the English one-line ones for standard error
// ("tiravel: " what failed, naming the port or file, and the reason).
//
// The Gather functions ask the system what a text needs (the device behind a port
// name, the group that owns it, the programs that hold it); the texts themselves are
// built from what they are given alone.

#include "comm/CommThread_Unit.h"
#include "platform/Processes.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A failed connect and what the system told about it.
struct TConnectFailureFacts {
    AnsiString Port;   // the device name as set ("COM1", "/dev/ttyUSB0")
    AnsiString Device; // the device it stands for; "" when it stands for none
    TConnectFailure Failure;
    std::vector<AnsiString> ExistingPorts; // the machine's ports, as GetPortNames lists them
    AnsiString DeviceGroup;                // the group that owns the device
    std::vector<TProcessInfo> Holders;     // other programs that have the device open
};

// The other programs that have the port's device open; empty for a name that stands
// for no device.
std::vector<TProcessInfo> ProcessesUsingPort(const AnsiString& port);

TConnectFailureFacts GatherConnectFailure(const AnsiString& port, const TConnectFailure& failure,
                                          std::vector<AnsiString> existingPorts);
// For a connect whose LastConnectFailure has a step (not None).
// What failed, why, and what to do: the port not found (and the ports there are), no
// permission (and the group to join), held by another program (and which), not a
// serial port, the line settings refused.
std::string ConnectFailureStatus(const TConnectFailureFacts& facts);
std::string ConnectFailureLine(const TConnectFailureFacts& facts);

// After a connect that worked, when other programs have the device open as well: they
// may take bytes meant for this program. German for the status bar, English for the
// run log.
std::string SharedPortWarning(const AnsiString& port, const std::vector<TProcessInfo>& others);
std::string SharedPortNote(const AnsiString& port, const std::vector<TProcessInfo>& others);

enum class TOutputFileAction { Open, Write };

// An output file that could not be opened or written, and what the system told.
struct TOutputFileFailureFacts {
    AnsiString Path;
    TOutputFileAction Action = TOutputFileAction::Open;
    int Error = 0;                     // GetLastError of the failing call
    bool Existed = false;              // the file was there (so a refusal concerns the file itself)
    std::vector<TProcessInfo> Holders; // for a file another program holds locked
};

// A folder where a file was expected is reported as one (creating it fails with
// EEXIST, which would say nothing).
TOutputFileFailureFacts GatherOutputFileFailure(const AnsiString& path, TOutputFileAction action,
                                                int error);
std::string OutputFileFailureStatus(const TOutputFileFailureFacts& facts);
std::string OutputFileFailureLine(const TOutputFileFailureFacts& facts);

// A stored setting the automatic run needs is missing.
enum class TMissingSetting { Port, OutputFile };
std::string MissingSettingLine(TMissingSetting setting);

// "1.234": the German thousands separator.
std::string GroupedNumber(uint64_t value);

// While a read-out arrives: "Auslesen: 1.234 von 5.000 Datensätzen, 98.765 Bytes"; the
// announced count is missing until the device's first line has come.
std::string ReadoutProgressStatus(uint64_t records, std::optional<uint64_t> announced,
                                  uint64_t bytes);

// Why a read-out is not complete.
enum class TReadoutShortfall {
    None,         // every announced record saved
    NothingCame,  // the device did not answer
    DeviceSilent, // it stopped sending before the last announced record
    LineLost,     // the line went away
    Disconnected, // the port was disconnected meanwhile
    FileFailed,   // the output file did not take every write
    BadData,      // the read-out could not be decoded
};

struct TReadoutResult {
    uint64_t Saved = 0; // records saved
    std::optional<uint64_t> Announced;
    uint64_t Bytes = 0; // bytes saved
    AnsiString OutputFile;
    TReadoutShortfall Shortfall = TReadoutShortfall::None;
    AnsiString Detail; // the decoder's message for BadData, the file's reason for FileFailed
};

std::string ReadoutResultStatus(const TReadoutResult& result);
// For an incomplete read-out; Shortfall None gives "".
std::string ReadoutResultLine(const AnsiString& port, const TReadoutResult& result);

// Why "Speicher löschen" asks before it erases the device, as a question.
enum class TClearDoubt { StillArriving, NothingRead, LastNotSaved };
std::string ClearQuestion(TClearDoubt doubt, const TReadoutResult& last);

// A command frame that did not go out whole: the port is not connected, or the line
// did not take it within its time (error: the reason, an errno value).
std::string CommandNotSentStatus(const AnsiString& port, bool connected, int error);

std::string ClearSentStatus();
// The device's short answer to the clear command, its control bytes shown as <hex>.
std::string ClearAnswerStatus(const std::string& answer);
enum class TClearRefusal { ReadoutIncomplete, WriteFailed };
// The clear command could not be written to the port.
std::string ClearNotSentLine(const AnsiString& port);

std::string ConnectedStatus(const AnsiString& port);
std::string NotConnectedStatus();
std::string LineLostStatus(const AnsiString& port);
std::string LineLostLine(const AnsiString& port);
// The port that was lost opened again.
std::string LineBackStatus(const AnsiString& port);

// Settings that were loaded but cannot be saved (error: the reason, an errno value).
std::string SettingsReadOnlyStatus(const AnsiString& settingsFile, int error);
