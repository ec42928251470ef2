#pragma once
// The machine's serial and parallel devices, as the registry's device map lists them
// on the platform the tool was designed for. On Linux they come from sysfs; the roots
// can be moved for tests.

#include <string>
#include <vector>

struct DeviceMapRoots {
    std::string Sys = "/sys"; // serial ports: <Sys>/class/tty/*/device
    std::string Dev = "/dev"; // device paths; parallel ports: <Dev>/parport*
};

// Device paths of the serial ports that exist (8250 placeholders without a UART are
// left out), in no particular order.
std::vector<std::string> SerialDeviceMap(const DeviceMapRoots& roots = {});
// Device paths of the parallel ports, in no particular order.
std::vector<std::string> ParallelDeviceMap(const DeviceMapRoots& roots = {});
