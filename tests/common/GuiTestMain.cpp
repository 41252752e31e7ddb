// main() of every widget test: one application object for the whole binary, destroyed before
// the process ends, and Qt's pool threads gone before the exit's leak check looks.
#include "PoolThreads.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>

// A program whose cases need another screen than the offscreen platform's 800 x 600 defines this
// and answers the platform's configuration file.
__attribute__((weak)) const char* VqxTestScreenConfig() { return nullptr; }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the binary without the test environment: never look for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const char* config = VqxTestScreenConfig(); config && qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    // Painting started the global pool's threads; a thread still ending when Qt Core's static
    // destructors run would leave its record for the leak check.
    constexpr int kPoolEndMs = 20000;
    if (!vqxtest::EndPoolThreads(kPoolEndMs)) {
        std::fprintf(stderr, "%d Qt pool threads still running %d ms after the tests\n", vqx::PooledThreadsRunning(),
                     kPoolEndMs);
        return result != 0 ? result : 1;
    }
    return result;
}
