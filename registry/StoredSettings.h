#pragma once
// The seven read-out settings that survive a restart, as values of one key of the
// current user's registry.

#include "platform/SysUtils.h"
#include "registry/Formposreg.h"

#include <cstdint>

// The read-out settings of the main window, as it holds them.
struct TReadoutSettings {
    AnsiString OutputFileName;     // "Datendatei"
    int32_t ComIndex = 0;          // "COM": item index of the port box
    int32_t DataFormat = 0;        // "Datenformat": 0 raw, otherwise text
    AnsiString ComPort;            // "Com_port": the port's device name
    bool ShowCount = false;        // "Anzahl_zeigen"
    bool ShowDeviceNumber = false; // "Geraetnr_zeigen"
    bool ShowDate = false;         // "Datum_anzeigen"
};

extern const char* const StartwerteKey; // "Software\Ardune\Ostrun\Startwerte"

// Whether the settings just loaded can be saved again.
struct TSettingsAccess {
    bool CanSave = true;
    int Error = 0; // why they cannot (an errno value), when they cannot
};

// Loads the seven values into settings, in the order of the main window's start-up;
// missing values are stored from the fields as they are (see TFormPosReg). Settings
// that can be read but not saved (a read-only file or folder) are loaded all the same.
TSettingsAccess LoadStoredSettings(TFormPosReg& store, TReadoutSettings& settings);
// Saves the seven values as the settings dialog's controls stand when it closes
// (flags as 1 and 0).
void SaveStoredSettings(TFormPosReg& store, const TReadoutSettings& controls);
