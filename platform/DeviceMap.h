#pragma once
// The machine's serial and parallel devices, as the registry's device map lists them
// on the platform the tool was designed for. On Linux they come from sysfs; the roots
// can be moved for tests.

#include <string>
#include <vector>

struct DeviceMapRoots {
    std::string Sys = "/sys"; // serial ports: <Sys>/class/tty/*/device
    // device paths; parallel ports: <Dev>/parport*; the names udev keeps for serial
    // devices whatever their number: <Dev>/serial/by-id, <Dev>/serial/by-path
    std::string Dev = "/dev";
};

// Device paths of the serial ports that exist (8250 placeholders without a UART are
// left out), in no particular order.
std::vector<std::string> SerialDeviceMap(const DeviceMapRoots& roots = {});
// Device paths of the parallel ports, in no particular order.
std::vector<std::string> ParallelDeviceMap(const DeviceMapRoots& roots = {});
// The lasting names of the serial devices that exist: every link in <Dev>/serial/by-id,
// and each link in <Dev>/serial/by-path to a device that no by-id link names (an adapter
// without a serial number), in no particular order. Each opens as the device it points
// to, whatever number the device got this time.
std::vector<std::string> SerialDeviceLinks(const DeviceMapRoots& roots = {});

// Who the serial port of a name is (a device path or a link to one): for a USB device
// its maker, product and serial number as its sysfs attributes give them ("FTDI FT232R
// USB UART (A50285BI)"), for another device the name of its driver ("serial8250"); empty
// when sysfs tells nothing.
std::string PortDescription(const std::string& name, const DeviceMapRoots& roots = {});
