// --help and --version of the three programs. For tiravel, where any other argument
// starts the automatic mode, these two must not touch the port or the output file that
// the stored settings name.

#include "generated/TiravelVersion.h"
#include "tests/support/AutoRunSupport.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace autorun;

// The stored settings name a live simulator and a writable output path, so a run that wrongly
// entered the automatic mode would have everything it needs to leave a trace in the device log or
// the output file.
TEST(InfoOptions, tiravelHelp_listsTheAutomaticModeAndExitCodes_touchesNeitherPortNorFile) {
    TestFolder folder("tiravel-e2e-help");
    const fs::path dir = folder.Path();
    DevsimProcess device(TIRAVEL_DEVSIM,
                         {"--generate", "3", "--fast", "--log", (dir / "device.log").string()});
    const fs::path output = dir / "readout.txt";
    writeHive(dir / "config", device.Path(), output);

    // The second and third commands add x, which alone would start the automatic mode, to show
    // that the information option wins. The first entry spells out its type because the compiler
    // cannot deduce one from the bare braced lists after it.
    for (const std::vector<std::string>& command : {std::vector<std::string>{TIRAVEL_EXE, "--help"},
                                                    {TIRAVEL_EXE, "--help", "x"},
                                                    {TIRAVEL_EXE, "--version", "x"}}) {
        const ProcessResult run = runProcess(
            command,
            {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"QT_QPA_PLATFORM", "offscreen"}},
            dir / "stdout.txt", std::chrono::seconds(60));
        // command[1] is the option, so a failure tells which one was being run.
        ASSERT_TRUE(run.Exited) << command[1];
        EXPECT_EQ(run.Status, 0) << command[1];
    }
    // Checked after the loop, so one look covers all three runs.
    EXPECT_EQ(readFile(dir / "device.log"), "") << "a frame reached the device";
    EXPECT_FALSE(fs::exists(output));

    runProcess({TIRAVEL_EXE, "--help"}, {}, dir / "help.txt", std::chrono::seconds(60));
    const std::string help = readFile(dir / "help.txt");
    // Each text is searched for exactly, leading blanks included, so changing the spacing of the
    // exit status table in the help also fails here.
    for (const char* mentioned : {"usage: tiravel", "--version", " x or X", "Exit status",
                                  "  6  with x or X: the clear command was not sent",
                                  "HKEY_CURRENT_USER.reg", "tiravel.log"})
        EXPECT_NE(help.find(mentioned), std::string::npos) << mentioned;
}

TEST(InfoOptions, version_eachProgramPrintsItsNameAndTheProjectVersion) {
    TestFolder folder("tiravel-e2e-version");
    // The second item of each pair is both the name the program must print and the name of the
    // file that catches its output.
    const std::pair<const char*, const char*> programs[] = {{TIRAVEL_EXE, "tiravel"},
                                                            {TIRAVEL_DECODE, "tiravel-decode"},
                                                            {TIRAVEL_DEVSIM, "tiravel-devsim"}};
    for (const auto& [path, name] : programs) {
        const fs::path out = folder.Path() / name;
        const ProcessResult run =
            runProcess({path, "--version"}, {}, out, std::chrono::seconds(60));
        ASSERT_TRUE(run.Exited) << name;
        EXPECT_EQ(run.Status, 0) << name;
        // The whole output is compared, so an extra line or a missing final newline fails as well.
        EXPECT_EQ(readFile(out), std::string(name) + " " + TiravelVersion + "\n");
    }
}

} // namespace
