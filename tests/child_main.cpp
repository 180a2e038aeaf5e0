// The entry point of the suites whose every case runs in children: the parent
// starts nothing of Qt, so each child begins as a new program would.
#include "tests/pinned_desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PinTheDesktop();
    return RUN_ALL_TESTS();
}
