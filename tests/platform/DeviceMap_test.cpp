// The serial and parallel device lists, from a fake sysfs and /dev.
#include "platform/DeviceMap.h"
#include "tests/support/FakeMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

class DeviceMapTest : public ::testing::Test, protected FakeMachine {
protected:
    DeviceMapTest() : FakeMachine("devicemap-test") {}

    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    const DeviceMapRoots roots = Roots();
};

TEST_F(DeviceMapTest, serialPorts_areTtysWithADevice_withoutUartlessPlaceholders) {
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

TEST_F(DeviceMapTest, missingFolders_giveEmptyLists) {
    fs::remove_all(Root());
    EXPECT_TRUE(SerialDeviceMap(roots).empty());
    EXPECT_TRUE(ParallelDeviceMap(roots).empty());
}

TEST_F(DeviceMapTest, parallelPorts_areTheParportDevices) {
    AddDev("parport0");
    AddDev("parport1");
    AddDev("lp0");
    AddDev("ttyS0");
    EXPECT_EQ(sorted(ParallelDeviceMap(roots)), sorted({Dev("parport0"), Dev("parport1")}));
}

// Two adapters of one product, told apart by their serial numbers, and one without a
// serial number, which udev names only by where it is plugged in.
class FakeAdapters : public DeviceMapTest {
protected:
    void SetUp() override {
        const std::map<std::string, std::string> ftdi = {{"idVendor", "0403"},
                                                         {"idProduct", "6001"},
                                                         {"manufacturer", "FTDI"},
                                                         {"product", "FT232R USB UART"}};
        auto withSerial = [](std::map<std::string, std::string> values, const char* serial) {
            values["serial"] = serial;
            return values;
        };
        AddUsbAdapter("ttyUSB0", "1-1", withSerial(ftdi, "A50285BI"));
        AddUsbAdapter("ttyUSB1", "1-2", withSerial(ftdi, "A10KQ3TZ"));
        AddUsbAdapter("ttyUSB2", "1-3", {{"idVendor", "1a86"}, {"idProduct", "7523"}});
        byId0 = AddLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        byId1 = AddLink("by-id", "usb-FTDI_FT232R_USB_UART_A10KQ3TZ-if00-port0", "ttyUSB1");
        AddLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
        AddLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
        byPath2 = AddLink("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB2");
    }
    std::string byId0, byId1, byPath2;
};

TEST_F(FakeAdapters, serialLinks_everyByIdName_andByPathOnlyForADeviceWithoutOne) {
    // A link udev has not yet removed for an adapter that is gone is left out.
    AddLink("by-id", "usb-FTDI_FT232R_USB_UART_A7777777-if00-port0", "ttyUSB9");
    EXPECT_EQ(sorted(SerialDeviceLinks(roots)), sorted({byId0, byId1, byPath2}));
    EXPECT_EQ(sorted(SerialDeviceMap(roots)),
              sorted({Dev("ttyUSB0"), Dev("ttyUSB1"), Dev("ttyUSB2")}));
}

TEST_F(FakeAdapters, serialLinks_noSerialFolder_noLinks) {
    fs::remove_all(Root() / "dev" / "serial");
    EXPECT_TRUE(SerialDeviceLinks(roots).empty());
}

TEST_F(FakeAdapters, portDescription_tellsWhoEachPortIs) {
    AddTty("ttyS0", true, "4");
    const fs::path driver = Root() / "sys" / "bus" / "platform" / "drivers" / "serial8250";
    fs::create_directories(driver);
    const fs::path device = Root() / "sys" / "class" / "tty" / "ttyS0" / "device";
    fs::create_directory_symlink(fs::relative(driver, device), device / "driver");
    AddUsbAdapter("ttyACM0", "2-1",
                  {{"idVendor", "2341"},
                   {"idProduct", "0043"},
                   {"manufacturer", "Arduino (www.arduino.cc)"},
                   {"product", "Uno"}});
    const std::pair<std::string, std::string> cases[] = {
        {byId0, "FTDI FT232R USB UART (A50285BI)"},
        {byId1, "FTDI FT232R USB UART (A10KQ3TZ)"},
        {Dev("ttyUSB1"), "FTDI FT232R USB UART (A10KQ3TZ)"},
        {byPath2, "USB 1a86:7523"}, // an adapter that names neither maker nor product
        {Dev("ttyACM0"), "Arduino (www.arduino.cc) Uno"},
        {Dev("ttyS0"), "serial8250"},
        {Dev("ttyUSB9"), ""}, // not there
        {"/dev/pts/3", ""},   // a pseudo-terminal: nothing in sysfs
        {"", ""},
    };
    for (const auto& [name, description] : cases)
        EXPECT_EQ(PortDescription(name, roots), description) << name;
}

} // namespace
