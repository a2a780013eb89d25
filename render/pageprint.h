#pragma once

class QImage;
class QPrinter;

// Puts a page image on one printer page: scaled to the printer's paintable
// area keeping its proportions, smoothly, at the area's top-left corner.
// False when the printer cannot be painted on.
bool printPageImage(QPrinter &printer, const QImage &page);

class CtgDrawer;
class QString;

// The page as a PDF file at path: one A4 landscape page with the page image
// scaled as printing scales it, or, with paperScale set, the drawn page at
// its own scale over as many A4 sheets as it needs (10 mm margins).
bool writePagePdf(const QString &path, const QString &documentName, const CtgDrawer &drawer, bool paperScale);
