#pragma once

class QImage;
class QPrinter;

// Puts a page image on one printer page: scaled to the printer's paintable
// area keeping its proportions, smoothly, at the area's top-left corner.
// False when the printer cannot be painted on.
bool printPageImage(QPrinter &printer, const QImage &page);
