#pragma once

#include <QRect>
#include <QSize>

#include <algorithm>

// The main window's size before the desktop maximizes it: the screen's free
// area less a title bar's height. Inline, so the start-up benchmark's bare
// window takes the same size without linking the window.
inline QSize mainWindowStartSize(const QRect &availableGeometry)
{
    return {availableGeometry.width(), std::max(500, availableGeometry.height() - 36)};
}
