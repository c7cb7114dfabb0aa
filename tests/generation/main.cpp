// One QApplication for the whole run of the screen tests.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    static int qtArgc = 1;
    static char name[] = "generation-tests";
    static char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
