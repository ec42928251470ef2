// GetPortNames over a fake sysfs and /dev.
#include "comm/CommThread_Unit.h"
#include "tests/comm/FakeSerialApi.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class PortNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "sys" / "class" / "tty");
        fs::create_directories(root / "dev");
        thread.SetDeviceMapRoots({(root / "sys").string(), (root / "dev").string()});
    }

    void AddSerial(const std::string& name) {
        fs::create_directories(root / "sys" / "class" / "tty" / name / "device");
    }
    void AddParallel(const std::string& name) { std::ofstream(root / "dev" / name).put('\0'); }
    // A device file and the link udev makes for it in /dev/serial/<kind>.
    std::string AddLink(const std::string& kind, const std::string& name, const std::string& tty) {
        std::ofstream(root / "dev" / tty).put('\0');
        const fs::path folder = root / "dev" / "serial" / kind;
        fs::create_directories(folder);
        fs::create_symlink(fs::path("../..") / tty, folder / name);
        return (folder / name).string();
    }
    std::string Dev(const std::string& name) const { return (root / "dev" / name).string(); }

    TestFolder folder{"portnames-test"};
    const fs::path root = folder.Path();
    FakeSerialApi api;
    TCommThread thread{api};
};

TEST_F(PortNamesTest, serialPorts_sortedAsTextIgnoringCase) {
    for (const char* name : {"ttyS3", "ttyS1", "ttyS10", "ttymxc0", "ttyUSB0", "ttyACM2"})
        AddSerial(name);
    AddParallel("parport0");
    // Byte order would put ttyS* and ttyUSB0 before ttymxc0; ignoring case it comes
    // between ttyACM2 and ttyS1, and ttyS10 comes before ttyS3.
    EXPECT_EQ(thread.GetPortNames(true, false),
              (std::vector<AnsiString>{Dev("ttyACM2"), Dev("ttymxc0"), Dev("ttyS1"), Dev("ttyS10"),
                                       Dev("ttyS3"), Dev("ttyUSB0")}));
    EXPECT_TRUE(api.Calls().empty()); // the port is not touched
}

TEST_F(PortNamesTest, givenList_isClearedFirst_andEmptyWithoutPorts) {
    std::vector<AnsiString> list = {"COM1", "stale entry"};
    EXPECT_EQ(&thread.GetPortNames(true, false, list), &list);
    EXPECT_TRUE(list.empty());
    AddSerial("ttyUSB1");
    list = {"zzz"};
    thread.GetPortNames(true, false, list);
    EXPECT_EQ(list, std::vector<AnsiString>{Dev("ttyUSB1")});
    EXPECT_TRUE(thread.GetPortNames(false, false).empty());
}

TEST_F(PortNamesTest, parallelPortsOnlyWhenAsked_andDuplicatesStay) {
    AddSerial("ttyS0");
    AddParallel("parport1");
    AddParallel("parport0");
    EXPECT_EQ(thread.GetPortNames(false, true),
              (std::vector<AnsiString>{Dev("parport0"), Dev("parport1")}));
    // A name that both lists hold is listed twice.
    AddSerial("parport0");
    EXPECT_EQ(
        thread.GetPortNames(true, true),
        (std::vector<AnsiString>{Dev("parport0"), Dev("parport0"), Dev("parport1"), Dev("ttyS0")}));
}

TEST_F(PortNamesTest, serialPorts_includeTheLastingNames_sortedWithTheDevices) {
    AddSerial("ttyUSB0");
    AddSerial("ttyUSB1");
    AddSerial("ttyS0");
    const std::string byId =
        AddLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    AddLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0"); // has a by-id name
    const std::string byPath = AddLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
    AddParallel("parport0");
    EXPECT_EQ(
        thread.GetPortNames(true, false),
        (std::vector<AnsiString>{byId, byPath, Dev("ttyS0"), Dev("ttyUSB0"), Dev("ttyUSB1")}));
    EXPECT_EQ(thread.GetPortNames(false, true), std::vector<AnsiString>{Dev("parport0")});
}

} // namespace
