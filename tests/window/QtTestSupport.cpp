/*
 * Drives widgets from test code without a user: it sets up the one application object, delivers
 * key events and pumps the event loop while a condition is awaited. RunOnWorker builds on
 * PumpUntil, so the calling thread keeps answering during the work. The image helpers scan pixel
 * by pixel and share one colour test. EnsureApplication has to run before a widget is made.
 */
#include "QtTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>

#include <cstdlib>
#include <future>
#include <thread>

void EnsureApplication()
{
    if (QApplication::instance() != nullptr)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "fenrow";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // zero timeout.
        if (timer.elapsed() > timeout.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QWidget* PressKey(QWidget& focus, int key, Qt::KeyboardModifiers modifiers)
{
    focus.window()->activateWindow();
    focus.setFocus(Qt::TabFocusReason);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    // To whatever holds the focus now, as the keyboard would.
    QWidget* target = focus.window()->focusWidget();
    if (target == nullptr)
        target = focus.window();
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    return target;
}

void RunOnWorker(const std::function<void()>& work)
{
    std::promise<void> finished;
    auto done = finished.get_future();
    std::thread worker([&] {
        work();
        finished.set_value();
    });
    // A zero wait only polls the future, so events the work may be waiting for are handled between
    // polls.
    PumpUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(30));
    worker.join();
    // Posted messages from the work arrive after it has ended.
    QApplication::processEvents();
}

std::string SaveScreenshot(QWidget& widget, const std::string& name)
{
    std::string path = std::string(FENROW_TEST_ARTIFACTS) + "/" + name + ".png";
    widget.grab().save(QString::fromStdString(path), "PNG");
    return path;
}

namespace {

bool IsNear(QRgb pixel, const QColor& color, int tolerance)
{
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance &&
           std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

} // namespace

int CountPixelsNear(const QImage& image, const QColor& color, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += IsNear(image.pixel(x, y), color, tolerance) ? 1 : 0;
    return count;
}

QRect BoundsOfColor(const QImage& image, const QColor& color, int tolerance)
{
    // Starts null, and uniting with a null rectangle yields the other one, so no match returns a
    // null result; matches at (2, 3) and (5, 4) give x 2, y 3, width 4, height 2.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (IsNear(image.pixel(x, y), color, tolerance))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}
