/*
 * Checks that SetCommandLine replaces what ParamCount and ParamStr report: the program name sits
 * at index 0 and is left out of the count, so four entries give 3.
 */
#include "platform/Params.h"

#include <gtest/gtest.h>

namespace {

TEST(Params, argumentsAfterTheProgram_areCountedAndIndexedFromOne) {
    const char* argv[] = {"/usr/bin/tiravel", "x", "", "second arg"};
    SetCommandLine(4, argv);
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(0), "/usr/bin/tiravel");
    EXPECT_EQ(ParamStr(1), "x");
    EXPECT_EQ(ParamStr(2), "");
    EXPECT_EQ(ParamStr(3), "second arg");
}

TEST(Params, indexOutsideTheCommandLine_givesEmptyText) {
    const char* argv[] = {"tiravel", "x"};
    SetCommandLine(2, argv);
    EXPECT_EQ(ParamStr(-1), "");
    EXPECT_EQ(ParamStr(2), "");
}

TEST(Params, programAlone_orNoCommandLine_countsNoArguments) {
    const char* argv[] = {"tiravel"};
    SetCommandLine(1, argv);
    EXPECT_EQ(ParamCount(), 0);
    // A null argv is accepted with a count of zero; even index 0 then gives empty text.
    SetCommandLine(0, nullptr);
    EXPECT_EQ(ParamCount(), 0);
    EXPECT_EQ(ParamStr(0), "");
}

} // namespace
