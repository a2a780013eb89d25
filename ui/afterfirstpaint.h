#pragma once

#include <functional>

class QWidget;

// Calls action once, on the turn of the event loop after the widget's first
// paint: work the user need not wait for before seeing the window.
void runAfterFirstPaint(QWidget *widget, std::function<void()> action);
