#pragma once

#include <QIcon>

// The white line icons of the main window's action buttons, painted rather
// than loaded so the program carries no image files besides its own icon.
QIcon makeSaveIcon();
QIcon makePrintIcon();
QIcon makeDownloadIcon();
QIcon makeDeviceConfigIcon();
// A white cross on a grey disc: a line edit's clear button.
QIcon makeClearIcon();
