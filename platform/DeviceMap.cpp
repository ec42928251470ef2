#include "platform/DeviceMap.h"

#include <algorithm>
#include <cctype>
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
std::optional<int> SysfsPortType(const fs::path& ttyEntry) {
    std::ifstream in(ttyEntry / "type");
    int type = 0;
    if (!(in >> type))
        return std::nullopt;
    return type;
}

bool DrivenBySerial8250(const fs::path& ttyEntry) {
    std::error_code error;
    const fs::path driver = fs::read_symlink(ttyEntry / "device" / "driver", error);
    return !error && driver.filename() == "serial8250";
}

// Asks the device itself; a port the kernel registered without a UART behind it
// reports PORT_UNKNOWN (and opening it fails with EIO for an ordinary user).
bool ProbedAsUnknown(const fs::path& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EIO;
    serial_struct info{};
    const bool unknown = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    ::close(fd);
    return unknown;
}

// The 8250 driver registers a fixed number of ports whether or not a UART is there.
bool IsPlaceholder(const fs::path& ttyEntry, const fs::path& device) {
    if (const std::optional<int> type = SysfsPortType(ttyEntry))
        return *type == PORT_UNKNOWN;
    return DrivenBySerial8250(ttyEntry) && ProbedAsUnknown(device);
}

// Calls visit for every entry of a folder; a folder that is missing or cannot be read
// has no entries.
template <typename Visit> void ForEachEntry(const fs::path& folder, Visit visit) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        visit(it->path());
}

// The device a name stands for, links followed; the name itself when it cannot be
// resolved.
fs::path ResolvedDevice(const fs::path& name) {
    std::error_code error;
    const fs::path device = fs::canonical(name, error);
    return error ? name : device;
}

// The links of a folder whose device exists, with the device each names.
std::vector<std::pair<std::string, fs::path>> LinksToDevices(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> links;
    ForEachEntry(folder, [&](const fs::path& link) {
        std::error_code error;
        if (!fs::is_symlink(link, error))
            return;
        const fs::path device = fs::canonical(link, error);
        if (!error)
            links.emplace_back(link.string(), device);
    });
    return links;
}

// The first line of a sysfs attribute; empty when it is missing.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

bool IsBelow(const fs::path& folder, const fs::path& root) {
    const auto [rootEnd, folderAt] =
        std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
    return rootEnd == root.end() && folderAt != folder.end();
}

// The USB device a tty's device belongs to: the nearest folder at or above it (inside
// sysfs) that has a vendor id; nullopt for a device that is not on USB.
std::optional<fs::path> UsbDeviceOf(const fs::path& device, const fs::path& sysRoot) {
    for (fs::path folder = device; IsBelow(folder, sysRoot); folder = folder.parent_path()) {
        std::error_code error;
        if (fs::exists(folder / "idVendor", error))
            return folder;
    }
    return std::nullopt;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

std::string UsbDescription(const fs::path& usbDevice) {
    std::string text =
        Joined({Attribute(usbDevice / "manufacturer"), Attribute(usbDevice / "product")});
    if (text.empty())
        text =
            "USB " + Attribute(usbDevice / "idVendor") + ":" + Attribute(usbDevice / "idProduct");
    const std::string serial = Attribute(usbDevice / "serial");
    if (!serial.empty())
        text += " (" + serial + ")";
    return text;
}

} // namespace

std::vector<std::string> SerialDeviceMap(const DeviceMapRoots& roots) {
    std::vector<std::string> devices;
    ForEachEntry(fs::path(roots.Sys) / "class" / "tty", [&](const fs::path& ttyEntry) {
        // Only ttys backed by hardware (or a driver standing for it) have a device link;
        // consoles, virtual terminals and pseudo-terminals do not.
        std::error_code error;
        if (!fs::exists(ttyEntry / "device", error))
            return;
        const fs::path device = fs::path(roots.Dev) / ttyEntry.filename();
        if (!IsPlaceholder(ttyEntry, device))
            devices.push_back(device.string());
    });
    return devices;
}

std::vector<std::string> ParallelDeviceMap(const DeviceMapRoots& roots) {
    std::vector<std::string> devices;
    ForEachEntry(roots.Dev, [&](const fs::path& entry) {
        if (entry.filename().string().rfind("parport", 0) == 0)
            devices.push_back(entry.string());
    });
    return devices;
}

std::vector<std::string> SerialDeviceLinks(const DeviceMapRoots& roots) {
    const fs::path serial = fs::path(roots.Dev) / "serial";
    std::vector<std::string> names;
    std::vector<fs::path> namedById;
    for (const auto& [link, device] : LinksToDevices(serial / "by-id")) {
        names.push_back(link);
        namedById.push_back(device);
    }
    for (const auto& [link, device] : LinksToDevices(serial / "by-path"))
        if (std::find(namedById.begin(), namedById.end(), device) == namedById.end())
            names.push_back(link);
    return names;
}

std::string PortDescription(const std::string& name, const DeviceMapRoots& roots) {
    const std::string tty = ResolvedDevice(name).filename().string();
    if (tty.empty())
        return "";
    const fs::path entry = fs::path(roots.Sys) / "class" / "tty" / tty;
    std::error_code error;
    const fs::path device = fs::canonical(entry / "device", error);
    if (error)
        return "";
    if (const std::optional<fs::path> usbDevice = UsbDeviceOf(device, ResolvedDevice(roots.Sys)))
        return UsbDescription(*usbDevice);
    const fs::path driver = fs::read_symlink(entry / "device" / "driver", error);
    return error ? "" : driver.filename().string();
}
