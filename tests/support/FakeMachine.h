#pragma once
// A machine's sysfs and /dev as the device lists read them, made up in a test folder:
// tty entries, device files, USB serial adapters and the links udev keeps for them.

#include "platform/DeviceMap.h"
#include "tests/support/TestFolder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

class FakeMachine {
public:
    explicit FakeMachine(std::string_view prefix) : FFolder(prefix) {
        std::filesystem::create_directories(Root() / "sys" / "class" / "tty");
        std::filesystem::create_directories(Root() / "dev");
    }

    const std::filesystem::path& Root() const { return FFolder.Path(); }
    DeviceMapRoots Roots() const { return {(Root() / "sys").string(), (Root() / "dev").string()}; }
    std::string Dev(const std::string& name) const { return (Root() / "dev" / name).string(); }

    // A tty entry; with hardware it has a device link, and a serial-core port also
    // shows its UART type.
    void AddTty(const std::string& name, bool hardware, const char* uartType = nullptr) const {
        const std::filesystem::path entry = Root() / "sys" / "class" / "tty" / name;
        std::filesystem::create_directories(entry);
        if (hardware)
            std::filesystem::create_directories(entry / "device");
        if (uartType)
            std::ofstream(entry / "type") << uartType << "\n";
    }
    void AddDev(const std::string& name) const { std::ofstream(Root() / "dev" / name).put('\0'); }

    // A USB serial adapter as sysfs shows it: the tty's device is the adapter's port
    // (tty), in an interface folder of the USB device at busPort (1-1), which has the
    // vendor attributes.
    void AddUsbAdapter(const std::string& tty, const std::string& busPort,
                       const std::map<std::string, std::string>& values) const {
        namespace fs = std::filesystem;
        const fs::path usbDevice = Root() / "sys" / "devices" / "pci0000:00" / "usb1" / busPort;
        const fs::path port = usbDevice / (busPort + ":1.0") / tty;
        fs::create_directories(port);
        for (const auto& [name, value] : values)
            std::ofstream(usbDevice / name) << value << "\n";
        const fs::path entry = Root() / "sys" / "class" / "tty" / tty;
        fs::create_directories(entry);
        fs::create_directory_symlink(fs::relative(port, entry), entry / "device");
        AddDev(tty);
    }
    // A udev link in /dev/serial/<kind> to a device in /dev; returns the link.
    std::string AddLink(const std::string& kind, const std::string& name,
                        const std::string& tty) const {
        const std::filesystem::path folder = Root() / "dev" / "serial" / kind;
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(std::filesystem::path("../..") / tty, folder / name);
        return (folder / name).string();
    }

private:
    TestFolder FFolder;
};
