#include <gtest/gtest.h>

#include <QGuiApplication>

// GL contexts need a GUI application on the main thread (the X server of the run).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
