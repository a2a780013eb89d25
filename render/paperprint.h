#pragma once

#include <QVector>

class CtgDrawer;
class QPrinter;

// A drawn CTG page printed at its own scale: a centimetre of the page is a
// centimetre on paper, over as many sheets as the record's length needs.
// Each sheet carries the minutes that continue from the sheet before (with
// the grid's own time labels), the identity footer, and, once more than one
// sheet is needed, which sheet of how many and the minutes it spans; the
// criteria table is on the last sheet.

// The part of the page one sheet shows, in the page's own pixels.
struct PaperSheet
{
    int firstMinute = 0;   // minutes [firstMinute, endMinute) of the grid
    int endMinute = 0;
    int sourceLeft = 0;    // page columns [sourceLeft, sourceRight)
    int sourceRight = 0;
    int targetLeft = 0;    // where the first of them goes on the sheet
};

// Splits a page of pageWidth pixels whose grid spans minutes into sheets
// availableWidth page pixels wide. Whole minutes per sheet; the part right
// of the grid (criteria table) stays whole on the last sheet, which is a
// sheet of its own when it does not fit beside the last minutes.
QVector<PaperSheet> paperSheets(int pageWidth, int minutes, double availableWidth);

// Prints drawer's page (drawn) on printer at paper scale: landscape when the
// page's height fits the sheet that way, otherwise portrait. False when the
// page is not drawn or the printer cannot be painted on.
bool printPaperScale(QPrinter &printer, const CtgDrawer &drawer);
