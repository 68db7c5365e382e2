#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

// GL contexts and widgets need an application on the main thread (the X server of the run). The
// build lists the tests without a display, so listing makes none.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!listing) app = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
