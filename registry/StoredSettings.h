#pragma once
// The seven read-out settings that survive a restart, as values of one key of the
// current user's registry.

#include "Formposreg.h"
#include "SysUtils.h"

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

// Loads the seven values into settings, in the order of the main window's start-up;
// missing values are stored from the fields as they are (see TFormPosReg).
void LoadStoredSettings(TFormPosReg& store, TReadoutSettings& settings);
// Saves the seven values as the settings dialog's controls stand when it closes
// (flags as 1 and 0).
void SaveStoredSettings(TFormPosReg& store, const TReadoutSettings& controls);
