// The window tests need the application object before any widget exists.
#include "QtTestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    EnsureApplication();
    return RUN_ALL_TESTS();
}
