#pragma once
// Qt offscreen helpers for the window tests: the application object, running
// the event loop while waiting, and work done on a real worker thread.
#include <QImage>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

// Creates the QApplication once, on the offscreen platform unless another one
// was asked for.
void EnsureApplication();

// Runs the event loop until the predicate holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Gives the widget the focus in its window and presses and releases the key
// there, as the keyboard would: what the widget ignores goes on to its
// parents and the dialog. Returns the widget that had the focus.
QWidget* PressKey(QWidget& focus, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Runs the work on a new thread while this (the window's) thread keeps
// handling events, so that sends from the work are answered; returns when the
// work has ended.
void RunOnWorker(const std::function<void()>& work);

// Saves a picture of the widget as PNG in the build folder; returns the path.
std::string SaveScreenshot(QWidget& widget, const std::string& name);

// Pixels of the image close to the colour (each channel within the tolerance).
int CountPixelsNear(const QImage& image, const QColor& color, int tolerance = 40);
// The smallest rectangle holding every pixel close to the colour.
QRect BoundsOfColor(const QImage& image, const QColor& color, int tolerance = 40);
