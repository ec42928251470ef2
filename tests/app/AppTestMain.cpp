// One application object for all window tests of this executable, with the event
// loop's error handler and the wake-up of Synchronize as the program has them.
#include "app/Application.h"
#include "platform/Classes.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    InstallSynchronizeWakeHook();
    const int result = RUN_ALL_TESTS();
    SetSynchronizeWakeHook({});
    return result;
}
