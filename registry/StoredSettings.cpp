/*
 * Moves the read-out settings between a struct and one registry key through the store it is given.
 * Loading works in place: a field whose value cannot be read keeps what it held on entry, so the
 * caller puts its defaults there first. Both directions spell the value names out, so a name
 * changed in one must be changed in the other.
 */
#include "registry/StoredSettings.h"

const char* const StartwerteKey = "Software\\Ardune\\Ostrun\\Startwerte";

namespace {

int32_t FlagValue(bool ticked) {
    return ticked ? 1 : 0;
}

} // namespace

TSettingsAccess LoadStoredSettings(TFormPosReg& store, TReadoutSettings& settings) {
    const AnsiString key = StartwerteKey;
    store.ReadString(key, "Datendatei", settings.OutputFileName);
    store.ReadInteger(key, "COM", settings.ComIndex);
    store.ReadInteger(key, "Datenformat", settings.DataFormat);
    store.ReadBool(key, "Anzahl_zeigen", settings.ShowCount);
    store.ReadBool(key, "Geraetnr_zeigen", settings.ShowDeviceNumber);
    store.ReadBool(key, "Datum_anzeigen", settings.ShowDate);
    store.ReadString(key, "Com_port", settings.ComPort);
    // The first read has created the key wherever it could be written.
    TSettingsAccess access;
    access.CanSave = store.KeyWritable(key);
    // The reason is fetched straight after KeyWritable, before another call can replace it.
    if (!access.CanSave)
        access.Error = GetLastError();
    return access;
}

void SaveStoredSettings(TFormPosReg& store, const TReadoutSettings& controls) {
    const AnsiString key = StartwerteKey;
    store.WriteString(key, "Datendatei", controls.OutputFileName);
    store.WriteInteger(key, "COM", controls.ComIndex);
    store.WriteInteger(key, "Datenformat", controls.DataFormat);
    store.WriteString(key, "Com_port", controls.ComPort);
    // Flags are stored as integers, while loading takes the same names with ReadBool.
    store.WriteInteger(key, "Anzahl_zeigen", FlagValue(controls.ShowCount));
    store.WriteInteger(key, "Geraetnr_zeigen", FlagValue(controls.ShowDeviceNumber));
    store.WriteInteger(key, "Datum_anzeigen", FlagValue(controls.ShowDate));
}
