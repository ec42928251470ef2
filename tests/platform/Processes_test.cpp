// Who else uses a file, as the system tells it: the holders another program makes.
#include "platform/Processes.h"

#include "tests/support/HolderProcess.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProcessesUsingFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(file) << "x"; }
    TestFolder folder{"tiravel-processes"};
    // Declared after folder, because members are initialised in declaration order and this one
    // calls folder.File.
    const std::string file = folder.File("held");
};

TEST_F(ProcessesUsingFileTest, namesAnotherProgramThatLocksOrOpensTheFile) {
    for (const auto hold : {HolderProcess::Hold::OpenAndLock, HolderProcess::Hold::Open}) {
        // The holder goes out of scope at the end of each pass, so the second pass again expects
        // exactly one process and the check after the loop expects none.
        HolderProcess holder(file, hold, "holder-prog");
        EXPECT_EQ(ProcessesUsingFile(file),
                  (std::vector<TProcessInfo>{{holder.Pid(), "holder-prog"}}));
    }
    EXPECT_TRUE(ProcessesUsingFile(file).empty()) << "the holders have gone";
}

TEST_F(ProcessesUsingFileTest, leavesThisProcessOut_andKnowsNothingOfAMissingFile) {
    // This process keeps the file open during the query, so an empty result shows that its own id
    // is left out, not that the file is unused.
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ProcessesUsingFile(file).empty());
    ::close(fd);
    EXPECT_TRUE(ProcessesUsingFile(folder.File("missing")).empty());
}

TEST_F(ProcessesUsingFileTest, twoHolders_comeSortedByProcessId) {
    HolderProcess first(file, HolderProcess::Hold::Open, "first");
    HolderProcess second(file, HolderProcess::Hold::Open, "second");
    const std::vector<TProcessInfo> found = ProcessesUsingFile(file);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LT(found[0].Pid, found[1].Pid);
    // Process ids can wrap around, so the second holder may have the lower one; the command is
    // matched through the id, not the position.
    for (const TProcessInfo& process : found)
        EXPECT_EQ(process.Command, process.Pid == first.Pid() ? "first" : "second");
}

TEST(FileGroupName, namesTheOwningGroup_orItsNumber) {
    TestFolder folder("tiravel-group");
    const std::string file = folder.File("f");
    std::ofstream(file) << "x";
    EXPECT_EQ(FileGroupName(file), getgrgid(getegid())->gr_name);
    EXPECT_EQ(FileGroupName(folder.File("missing")), "");
    const gid_t unnamed = 54321;
    if (geteuid() == 0 && getgrgid(unnamed) == nullptr) { // only root may give it away
        // An owner of -1 leaves the owner as it is. The new group has no name, so its number comes
        // back as text.
        ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), unnamed), 0);
        EXPECT_EQ(FileGroupName(file), "54321");
    }
}

} // namespace
