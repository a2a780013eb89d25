#pragma once

// Page geometry of the CTG page: centimetres at 150 dots per inch.
namespace PageGeometry {

// Pixels per centimetre at 150 dpi, kept in single precision.
constexpr float PxPerCm = 59.05512f;

// Samples are 1/16 s apart; one grid column (1 cm) is one minute.
constexpr int SamplesPerMinute = 960;

// The widest page: 9 hours, with the analysis table just inside 32767
// pixels, past which the raster engine paints nothing (its 16-bit range).
// The download takes whatever the monitor holds, up to about 54 hours; what
// a page cannot show is said where the page is shown, and CSV and EDF+
// carry the whole record. A 9-hour two-fetus page is 164 MB.
constexpr int MaxPageMinutes = 540;

// How far the grid of a record cut short (or of a damaged header) goes on
// past what the record holds: the length a monitor's record had when the
// page was laid out. Beyond it a page spans only samples held, so a forged
// length field cannot make hundreds of megabytes of empty grid.
constexpr int MaxEmptyGridMinutes = 78;

} // namespace PageGeometry

// c x 59.05512 rounded to the nearest integer, halves towards +infinity.
int cmToPx(double cm);

// c x 59.05512 without rounding; for trace points only. Inline, as the
// next one: a page computes them for every one of its samples.
inline double cmToPxF(double cm)
{
    return cm * double(PageGeometry::PxPerCm);
}

// Vertical position in cm of value v on a chart spanning [min, max] from top
// over height; values outside the range are drawn on the nearer edge.
inline double valueToY(double v, double top, double height, double min, double max)
{
    const double below = max < v ? max : v;
    const double clamped = min < below ? below : min;   // NaN lands on min
    return top + height * (1.0 - (clamped - min) / (max - min));
}

// Grid columns of a record's page: its declared samples in whole minutes
// rounded up, at least 1; past MaxEmptyGridMinutes only as far as the
// samples it holds reach, and never past MaxPageMinutes.
int pageMinutes(int declaredSamples, int heldSamples);

// Whether a page shows every one of heldSamples samples a record holds.
bool pageShowsAllOf(int heldSamples);
