#include "registry/StoredSettings.h"

const char* const StartwerteKey = "Software\\Ardune\\Ostrun\\Startwerte";

namespace {

// A read whose error must not stop the loading: the field falls back to its zero value
// and the loading goes on.
template <class Read, class Field>
void ReadGuarded(Read&& read, Field& field, const Field& fallback) {
    try {
        read();
    } catch (...) {
        field = fallback;
    }
}

int32_t FlagValue(bool ticked) {
    return ticked ? 1 : 0;
}

} // namespace

TSettingsAccess LoadStoredSettings(TFormPosReg& store, TReadoutSettings& settings) {
    const AnsiString key = StartwerteKey;
    store.ReadString(key, "Datendatei", settings.OutputFileName);
    ReadGuarded([&] { store.ReadInteger(key, "COM", settings.ComIndex); }, settings.ComIndex, 0);
    ReadGuarded([&] { store.ReadInteger(key, "Datenformat", settings.DataFormat); },
                settings.DataFormat, 0);
    ReadGuarded([&] { store.ReadBool(key, "Anzahl_zeigen", settings.ShowCount); },
                settings.ShowCount, false);
    ReadGuarded([&] { store.ReadBool(key, "Geraetnr_zeigen", settings.ShowDeviceNumber); },
                settings.ShowDeviceNumber, false);
    ReadGuarded([&] { store.ReadBool(key, "Datum_anzeigen", settings.ShowDate); },
                settings.ShowDate, false);
    store.ReadString(key, "Com_port", settings.ComPort);
    // The first read has created the key wherever it could be written.
    TSettingsAccess access;
    access.CanSave = store.KeyWritable(key);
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
    store.WriteInteger(key, "Anzahl_zeigen", FlagValue(controls.ShowCount));
    store.WriteInteger(key, "Geraetnr_zeigen", FlagValue(controls.ShowDeviceNumber));
    store.WriteInteger(key, "Datum_anzeigen", FlagValue(controls.ShowDate));
}
