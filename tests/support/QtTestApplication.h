// The Qt application that window tests need, made once before the first test, in an empty
// working folder of its own so that no AUTORUN.BIN nearby turns automatic mode on.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace teskaro::testing {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "teskaro-tests";
        static char* argv[] = {name, nullptr};
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application_ = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Windows"));
        const auto folder = std::filesystem::temp_directory_path() /
                            ("teskaro-window-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }

private:
    QApplication* application_ = nullptr;  // lives until the process ends
};

// Runs step inside whatever modal loop is running once when() holds, checking every 10 ms;
// after timeoutMs it fails the test and closes the modal window that is up, so that a test never
// hangs on a box it could not answer.
inline void WhenReady(std::function<bool()> when, std::function<void()> step,
                      int timeoutMs = 5000) {
    auto* poll = new QTimer();
    const QDeadlineTimer deadline(timeoutMs);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, when, step, deadline] {
        const bool ready = when();
        if (!ready && !deadline.hasExpired()) return;
        poll->stop();
        poll->deleteLater();
        if (ready) {
            step();
            return;
        }
        ADD_FAILURE() << "the awaited window did not come in time";
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    poll->start();
}

}  // namespace teskaro::testing
