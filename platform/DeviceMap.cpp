#include "DeviceMap.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The UART type the serial core shows for a port, from its sysfs "type" attribute;
// nullopt when the attribute is missing or unreadable.
std::optional<int> sysfsPortType(const fs::path& ttyEntry) {
    std::ifstream in(ttyEntry / "type");
    int type = 0;
    if (!(in >> type))
        return std::nullopt;
    return type;
}

bool drivenBySerial8250(const fs::path& ttyEntry) {
    std::error_code error;
    const fs::path driver = fs::read_symlink(ttyEntry / "device" / "driver", error);
    return !error && driver.filename() == "serial8250";
}

// Asks the device itself; a port the kernel registered without a UART behind it
// reports PORT_UNKNOWN (and opening it fails with EIO for an ordinary user).
bool probedAsUnknown(const fs::path& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EIO;
    serial_struct info{};
    const bool unknown = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    ::close(fd);
    return unknown;
}

// The 8250 driver registers a fixed number of ports whether or not a UART is there.
bool isPlaceholder(const fs::path& ttyEntry, const fs::path& device) {
    if (const std::optional<int> type = sysfsPortType(ttyEntry))
        return *type == PORT_UNKNOWN;
    return drivenBySerial8250(ttyEntry) && probedAsUnknown(device);
}

// Calls visit for every entry of a folder; a folder that is missing or cannot be read
// has no entries.
template <typename Visit> void forEachEntry(const fs::path& folder, Visit visit) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        visit(it->path());
}

} // namespace

std::vector<std::string> SerialDeviceMap(const DeviceMapRoots& roots) {
    std::vector<std::string> devices;
    forEachEntry(fs::path(roots.Sys) / "class" / "tty", [&](const fs::path& ttyEntry) {
        // Only ttys backed by hardware (or a driver standing for it) have a device link;
        // consoles, virtual terminals and pseudo-terminals do not.
        std::error_code error;
        if (!fs::exists(ttyEntry / "device", error))
            return;
        const fs::path device = fs::path(roots.Dev) / ttyEntry.filename();
        if (!isPlaceholder(ttyEntry, device))
            devices.push_back(device.string());
    });
    return devices;
}

std::vector<std::string> ParallelDeviceMap(const DeviceMapRoots& roots) {
    std::vector<std::string> devices;
    forEachEntry(roots.Dev, [&](const fs::path& entry) {
        if (entry.filename().string().rfind("parport", 0) == 0)
            devices.push_back(entry.string());
    });
    return devices;
}
