// GetPortNames over a fake sysfs and /dev.
#include "comm/CommThread_Unit.h"
#include "tests/comm/FakeSerialApi.h"
#include "tests/support/FakeMachine.h"

#include <gtest/gtest.h>

namespace {

// FakeMachine is a base class, so it is built before api and thread and destroyed after them. The
// constructor body can therefore hand its roots to a thread object that already exists, and every
// lookup in these tests goes to the fake folders.
class PortNamesTest : public ::testing::Test, protected FakeMachine {
protected:
    PortNamesTest() : FakeMachine("portnames-test") { thread.SetDeviceMapRoots(Roots()); }

    // Must stay declared above thread, whose constructor takes a reference to it.
    FakeSerialApi api;
    TCommThread thread{api};
};

TEST_F(PortNamesTest, serialPorts_sortedAsTextIgnoringCase) {
    for (const char* name : {"ttyS3", "ttyS1", "ttyS10", "ttymxc0", "ttyUSB0", "ttyACM2"})
        AddTty(name, true);
    // Present only to show that the false flag for parallel ports keeps it out of the result.
    AddDev("parport0");
    // Byte order would put ttyS* and ttyUSB0 before ttymxc0; ignoring case it comes
    // between ttyACM2 and ttyS1, and ttyS10 comes before ttyS3.
    EXPECT_EQ(thread.GetPortNames(true, false),
              (std::vector<AnsiString>{Dev("ttyACM2"), Dev("ttymxc0"), Dev("ttyS1"), Dev("ttyS10"),
                                       Dev("ttyS3"), Dev("ttyUSB0")}));
    EXPECT_TRUE(api.Calls().empty()); // the port is not touched
}

TEST_F(PortNamesTest, givenList_isClearedFirst_andEmptyWithoutPorts) {
    std::vector<AnsiString> list = {"COM1", "stale entry"};
    // Comparing addresses shows that this overload returns the caller's own vector and not another
    // one.
    EXPECT_EQ(&thread.GetPortNames(true, false, list), &list);
    EXPECT_TRUE(list.empty());
    AddTty("ttyUSB1", true);
    // The list is filled again so that appending would show: it would then hold "zzz" as well as
    // the one port.
    list = {"zzz"};
    thread.GetPortNames(true, false, list);
    EXPECT_EQ(list, std::vector<AnsiString>{Dev("ttyUSB1")});
    // ttyUSB1 still exists here, so the empty result comes from the two flags alone.
    EXPECT_TRUE(thread.GetPortNames(false, false).empty());
}

TEST_F(PortNamesTest, parallelPortsOnlyWhenAsked_andDuplicatesStay) {
    AddTty("ttyS0", true);
    AddDev("parport1");
    AddDev("parport0");
    EXPECT_EQ(thread.GetPortNames(false, true),
              (std::vector<AnsiString>{Dev("parport0"), Dev("parport1")}));
    // A name that both lists hold is listed twice.
    AddTty("parport0", true);
    // One serial name and two parallel names plus ttyS0 make four entries. They are sorted as one
    // list, which is why the two equal names end up side by side.
    EXPECT_EQ(
        thread.GetPortNames(true, true),
        (std::vector<AnsiString>{Dev("parport0"), Dev("parport0"), Dev("parport1"), Dev("ttyS0")}));
}

TEST_F(PortNamesTest, serialPorts_includeTheLastingNames_sortedWithTheDevices) {
    AddTty("ttyUSB0", true);
    AddTty("ttyUSB1", true);
    AddTty("ttyS0", true);
    AddDev("ttyUSB0");
    AddDev("ttyUSB1");
    const std::string byId =
        AddLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    AddLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0"); // has a by-id name
    const std::string byPath = AddLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
    AddDev("parport0");
    // The links lie below "serial/", which sorts before "tty", and "by-id" sorts before "by-path".
    // That puts both lasting names ahead of the plain devices.
    EXPECT_EQ(
        thread.GetPortNames(true, false),
        (std::vector<AnsiString>{byId, byPath, Dev("ttyS0"), Dev("ttyUSB0"), Dev("ttyUSB1")}));
    EXPECT_EQ(thread.GetPortNames(false, true), std::vector<AnsiString>{Dev("parport0")});
}

} // namespace
