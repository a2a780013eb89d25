#pragma once

// Page geometry of the CTG page: centimetres at 150 dots per inch.
namespace PageGeometry {

// Pixels per centimetre at 150 dpi, kept in single precision.
constexpr float PxPerCm = 59.05512f;

// Samples are 1/16 s apart; one grid column (1 cm) is one minute.
constexpr int SamplesPerMinute = 960;

// The widest page: 78 minutes, what the download could receive when the
// page was laid out (390 XModem blocks). A longer declared length would
// allocate hundreds of megabytes and, past about 9 hours, paint beyond the
// raster engine's 16-bit coordinate range; the page stops here.
constexpr int MaxPageMinutes = 78;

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

// Grid columns a record of sampleCount declared samples spans: whole minutes
// rounded up, at least 1, at most PageGeometry::MaxPageMinutes.
int pageMinutes(int sampleCount);
