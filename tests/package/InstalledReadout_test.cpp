// The installed programs work: the package unpacked into a temporary root, its
// `tiravel x` against its own `tiravel-devsim`, with a temporary hive. The unpacked
// programs link the system's Qt and find its plugins as an installed program does. The
// output file must hold what the build's tiravel-decode makes of the device's read-out,
// and the device must have been read and then cleared.

#include "tests/support/AutoRunSupport.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace autorun;

TEST(InstalledReadout, unpackedTiravelX_againstUnpackedDevsim_outputMatchesDecodedReadout) {
    TestFolder folder("tiravel-package");
    const fs::path dir = folder.Path();
    const fs::path root = dir / "root";
    const ProcessResult unpacked =
        runProcess({"/usr/bin/dpkg-deb", "-x", TIRAVEL_PACKAGE_FILE, root.string()}, {},
                   dir / "dpkg-deb.out", std::chrono::seconds(120));
    ASSERT_TRUE(unpacked.Exited && unpacked.Status == 0) << "cannot unpack " TIRAVEL_PACKAGE_FILE;
    const std::string tiravel = (root / "usr/bin/tiravel").string();
    const std::string devsim = (root / "usr/bin/tiravel-devsim").string();
    ASSERT_TRUE(fs::exists(tiravel) && fs::exists(devsim));

    const std::vector<std::string> records{"--records", TIRAVEL_E2E_RECORDS, "--serial",
                                           "PKG00007"};
    const std::string readout = capturedReadout(devsim, records);
    ASSERT_GT(readout.size(), 100u);
    const std::string expected = decodedReadout(TIRAVEL_DECODE, readout, dir);
    ASSERT_NE(expected.find("Serial: PKG00007\r\n"), std::string::npos);

    std::vector<std::string> deviceArguments = records;
    deviceArguments.insert(deviceArguments.end(), {"--log", (dir / "device.log").string()});
    DevsimProcess device(devsim, deviceArguments);
    const fs::path output = dir / "readout.txt";
    writeHive(dir / "config", device.Path(), output);

    const ProcessResult run = runProcess({tiravel, "x"},
                                         {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                          {"XDG_STATE_HOME", (dir / "state").string()},
                                          {"QT_QPA_PLATFORM", "offscreen"},
                                          {"LANG", "C"}},
                                         dir / "tiravel.out", std::chrono::seconds(300));
    ASSERT_TRUE(run.Exited) << "the unpacked tiravel did not end by itself";
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(readFile(output), expected);
    EXPECT_EQ(loggedLetters(readFile(dir / "device.log")), (std::vector<std::string>{"D", "E"}));
}

} // namespace
