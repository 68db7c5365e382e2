#include <gtest/gtest.h>

#include <QApplication>

// GL contexts and widgets need an application on the main thread (the X server of the run).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
