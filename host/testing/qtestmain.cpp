// main() for GoogleTest executables that need widgets: one QApplication for the whole run.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    static int qtArgc = 1;
    static char name[] = "erp-test";
    static char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
