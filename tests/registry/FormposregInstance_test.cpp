// The one store of the process: threads asking for it at the same moment all get the
// same instance. No other test of this executable touches the instance, so the first
// call here is the one that creates it.

#include "registry/Formposreg.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

TEST(FormPosRegInstance, threadsAskingAtOnce_getOneInstance) {
    constexpr int Threads = 8;
    std::vector<TFormPosReg*> seen(Threads, nullptr);
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = FormPosReg();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (TFormPosReg* instance : seen)
        EXPECT_EQ(instance, seen[0]);
    EXPECT_EQ(FormPosReg(), seen[0]);
}
