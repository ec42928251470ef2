// Loading the seven stored settings when the hive has grown to 1,000 keys and 10,000
// values (target: below 20 ms per load), and saving them once one has changed.

#include "platform/HiveFormat.h"
#include "registry/StoredSettings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int KeyCount = 1000;
constexpr int ValueCount = 10000;

std::string Dword(uint32_t value) {
    std::string data(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

std::string Text(const std::string& text) {
    return text + '\0';
}

// Keys of other programs with a mixture of texts, numbers and byte values, and the
// settings key with its seven values among them.
hive::Hive LargeHive() {
    hive::Hive large;
    hive::Key& settings = large.CreateKey(std::string("HKEY_CURRENT_USER\\") + StartwerteKey);
    settings.SetValue("Datendatei", 1, Text("/home/anna/logger.txt"));
    settings.SetValue("COM", 4, Dword(2));
    settings.SetValue("Datenformat", 4, Dword(1));
    settings.SetValue("Com_port", 1, Text("/dev/ttyUSB0"));
    settings.SetValue("Anzahl_zeigen", 4, Dword(1));
    settings.SetValue("Geraetnr_zeigen", 4, Dword(0));
    settings.SetValue("Datum_anzeigen", 4, Dword(1));
    int values = 7;
    for (int k = 0; large.Keys().size() < KeyCount; ++k) {
        hive::Key& key = large.CreateKey("HKEY_CURRENT_USER\\Software\\Vendor" +
                                         std::to_string(k / 50) + "\\Program" + std::to_string(k));
        for (int v = 0; v < 10 && values < ValueCount; ++v, ++values) {
            const std::string name = "Value" + std::to_string(v);
            if (v % 3 == 0)
                key.SetValue(name, 4, Dword(static_cast<uint32_t>(k * v)));
            else if (v % 3 == 1)
                key.SetValue(name, 1, Text("C:\\Program Files\\Program " + std::to_string(k)));
            else
                key.SetValue(name, 3, std::string(24, static_cast<char>(v)));
        }
    }
    // The parents the keys needed count among the keys; fill the values up to the total.
    for (size_t i = 1; values < ValueCount; ++i, ++values)
        large.CreateKey(large.Keys()[i % large.Keys().size()].Path)
            .SetValue("Extra" + std::to_string(values), 4, Dword(1));
    return large;
}

class LargeHiveHome {
public:
    LargeHiveHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hive-bench-XXXXXX");
        FHome = mkdtemp(pattern.data());
        setenv("XDG_CONFIG_HOME", FHome.c_str(), 1);
        std::filesystem::create_directories(FHome + "/tiravel");
        const hive::Hive large = LargeHive();
        FKeys = large.Keys().size();
        for (const hive::Key& key : large.Keys())
            FValues += key.Values.size();
        const std::string text = hive::SerialiseHive(large);
        FBytes = text.size();
        std::ofstream(FHome + "/tiravel/HKEY_CURRENT_USER.reg", std::ios::binary) << text;
    }
    ~LargeHiveHome() { std::filesystem::remove_all(FHome); }

    void Describe(benchmark::State& state) const {
        state.counters["keys"] = static_cast<double>(FKeys);
        state.counters["values"] = static_cast<double>(FValues);
        state.counters["file_bytes"] = static_cast<double>(FBytes);
    }

private:
    std::string FHome;
    size_t FKeys = 0;
    size_t FValues = 0;
    size_t FBytes = 0;
};

void BM_LoadStoredSettings(benchmark::State& state) {
    const LargeHiveHome home;
    TFormPosReg store;
    for (auto _ : state) {
        TReadoutSettings settings;
        LoadStoredSettings(store, settings);
        benchmark::DoNotOptimize(settings);
    }
    home.Describe(state);
}
BENCHMARK(BM_LoadStoredSettings)->Unit(benchmark::kMillisecond);

// Every close of the settings dialog saves; here one value changes each time, so the
// hive is rewritten (and flushed to disk) once per save.
void BM_SaveStoredSettings_oneChanged(benchmark::State& state) {
    const LargeHiveHome home;
    TFormPosReg store;
    TReadoutSettings controls;
    for (auto _ : state) {
        controls.ComIndex = (controls.ComIndex + 1) % 8;
        SaveStoredSettings(store, controls);
    }
    home.Describe(state);
}
BENCHMARK(BM_SaveStoredSettings_oneChanged)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
