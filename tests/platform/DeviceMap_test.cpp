// The serial and parallel device lists, from a fake sysfs and /dev.
#include "DeviceMap.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "sys" / "class" / "tty");
        fs::create_directories(root / "dev");
        roots = {(root / "sys").string(), (root / "dev").string()};
    }

    // A tty entry; with hardware it has a device link, and a serial-core port also
    // shows its UART type.
    void AddTty(const std::string& name, bool hardware, const char* uartType = nullptr) {
        const fs::path entry = root / "sys" / "class" / "tty" / name;
        fs::create_directories(entry);
        if (hardware)
            fs::create_directories(entry / "device");
        if (uartType)
            std::ofstream(entry / "type") << uartType << "\n";
    }
    void AddDev(const std::string& name) { std::ofstream(root / "dev" / name).put('\0'); }
    std::string Dev(const std::string& name) const { return (root / "dev" / name).string(); }

    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    TestFolder folder{"devicemap-test"};
    const fs::path root = folder.Path();
    DeviceMapRoots roots;
};

TEST_F(FakeMachine, serialPorts_areTtysWithADevice_withoutUartlessPlaceholders) {
    AddTty("console", false);
    AddTty("tty0", false);
    AddTty("ptmx", false);
    AddTty("ttyS0", true, "4"); // a 16550A
    AddTty("ttyS1", true, "0"); // registered by the 8250 driver, no UART behind it
    AddTty("ttyS2", true, "0");
    AddTty("ttyUSB0", true); // USB adapters show no UART type
    AddTty("ttyACM0", true);
    EXPECT_EQ(sorted(SerialDeviceMap(roots)),
              sorted({Dev("ttyS0"), Dev("ttyUSB0"), Dev("ttyACM0")}));
}

TEST_F(FakeMachine, missingFolders_giveEmptyLists) {
    fs::remove_all(root);
    EXPECT_TRUE(SerialDeviceMap(roots).empty());
    EXPECT_TRUE(ParallelDeviceMap(roots).empty());
}

TEST_F(FakeMachine, parallelPorts_areTheParportDevices) {
    AddDev("parport0");
    AddDev("parport1");
    AddDev("lp0");
    AddDev("ttyS0");
    EXPECT_EQ(sorted(ParallelDeviceMap(roots)), sorted({Dev("parport0"), Dev("parport1")}));
}

} // namespace
