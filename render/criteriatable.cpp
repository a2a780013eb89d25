/*
 * Formats the analysis results of a record and paints them as a table, one section per fetus.
 * criteriaRows turns the header's numbers and statuses into rows of text, and drawCriteriaTable
 * sets each row's caption, mark and value on a common baseline. The column widths are measured
 * beforehand from fixed sample texts in the same font, so a caller can size the page first and
 * then pass the widths back for painting.
 */
#include "criteriatable.h"

#include "analysisheader.h"
#include "pagegeometry.h"
#include "pagetext.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace {

// The columns are sized from these two texts, not from the actual rows, so a longer caption or
// wider value format needs a new sample here.
const char *const WidestCaption = "Высокая вариабельность";
const char *const WidestValue = "22.2 мс, 22.2 уд/мин";

QString withUnit(const QString &number, const char *unit)
{
    return number + QLatin1Char(' ') + QString::fromUtf8(unit);
}

QString pairText(float ms, float bpm)
{
    return withUnit(formatTenths(ms), "мс") + QStringLiteral(", ")
           + withUnit(formatTenths(bpm), "уд/мин");
}

// Maps the overall result to a mark status: 1 gives the tick, 2 the cross, and any other value the
// grey question mark.
int verdictStatus(int overallResult)
{
    switch (overallResult) {
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 1;
    }
}

} // namespace

CriterionMark criterionStatusMark(int status)
{
    switch (status) {
    case 1:
        return {QStringLiteral("?"), QColor(128, 128, 128)};
    case 2:
        return {QString::fromUtf8("✓"), QColor(0, 128, 0)};
    case 3:
        return {QString::fromUtf8("×"), QColor(128, 0, 0)};
    case 4:
        return {QStringLiteral(" !"), QColor(128, 0, 0)};
    case 5:
        return {QStringLiteral("!!"), QColor(128, 0, 0)};
    default:
        return {QString(), QColor()};
    }
}

QString formatTenths(float x)
{
    // Tested before the conversion below, because casting a NaN or an infinity to an integer is
    // undefined.
    if (!std::isfinite(x) || std::fabs(x) >= 1000000.0f)
        return QStringLiteral("---");
    const float scaled = x * 10.0f;
    // Halves round upwards, also below zero: 0.25 gives 3 tenths and -0.25 gives -2.
    const qint64 t = qint64(std::floor(double(scaled) + 0.5));
    const qint64 whole = t / 10;   // truncates towards zero
    const qint64 tenth = t % 10 < 0 ? -(t % 10) : t % 10;
    // A whole part of 0 cannot carry the minus: -5 tenths needs it added for "-0.5", while -15
    // already has it in -1 and gives "-1.5".
    const QString sign = (t < 0 && whole == 0) ? QStringLiteral("-") : QString();
    return sign + QString::number(whole) + QLatin1Char('.') + QString::number(tenth);
}

QString formatCount(int n)
{
    if (n < -999999 || n > 999999)
        return QStringLiteral("---");
    return QString::number(n);
}

QVector<CriteriaRow> criteriaRows(const AnalysisHeader &header, int fetus)
{
    const FetusCriteria c = header.fetusCriteria(fetus);
    const QString none = QStringLiteral(" ");
    // The first row sits at the section's top and the verdict 14 steps below it; the verdict has
    // no value text, just its mark.
    const QVector<CriteriaRow> rows = {
        {QString::fromUtf8("Время анализа"), withUnit(formatTenths(c.analysisTime), "мин"), c.analysisTimeStatus, 0},
        {QString::fromUtf8("Потери сигнала"), withUnit(formatTenths(c.signalLoss), "%"), c.signalLossStatus, 1},
        {QString::fromUtf8("Базальная ЧСС"), withUnit(formatTenths(c.baselineFhr), "уд/мин"), c.baselineFhrStatus, 1},
        {QString::fromUtf8("Акцелераций"), formatCount(c.accelerations) + none, c.accelerationsStatus, 1},
        {QString::fromUtf8("Децелераций"), formatCount(c.decelerations) + none, c.decelerationsStatus, 1},
        {QString::fromUtf8("Значимых децелераций"), formatCount(c.significantDecelerations) + none,
         c.significantDecelerationsStatus, 1},
        {QString::fromUtf8("Высокая вариабельность"), withUnit(formatCount(c.highVariability), "мин"),
         c.highVariabilityStatus, 1},
        {QString::fromUtf8("Низкая вариабельность"), withUnit(formatCount(c.lowVariability), "мин"),
         c.lowVariabilityStatus, 1},
        {QString::fromUtf8("Синусоидальный ритм"), withUnit(formatCount(c.sinusoidalRhythm), "мин"),
         c.sinusoidalRhythmStatus, 1},
        {QStringLiteral("LTV"), pairText(c.ltvMs, c.ltvBpm), c.ltvStatus, 1},
        {QStringLiteral("STV"), pairText(c.stvMs, c.stvBpm), c.stvStatus, 1},
        {QString::fromUtf8("Частота осцилляций"), withUnit(formatTenths(c.oscillationFrequency), "1/мин"),
         c.oscillationFrequencyStatus, 1},
        {QString::fromUtf8("Частота шевелений"), withUnit(formatTenths(c.movementFrequency), "1/час"),
         c.movementFrequencyStatus, 1},
        {QString::fromUtf8("Критерий"), QString(), verdictStatus(header.overallResult(fetus)), 2},
    };
    return rows;
}

QFont criteriaTableFont()
{
    // The size is in pixels, so the text does not depend on the device's resolution. Measuring and
    // drawing must share this font or the columns no longer fit.
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(22);
    return font;
}

CriteriaColumnWidths criteriaColumnWidths()
{
    const QFontMetrics fm(criteriaTableFont());
    // The extra 0.5 cm leaves room for the mark, which is drawn 20 pixels before the value column.
    return {fm.horizontalAdvance(QString::fromUtf8(WidestCaption)) + cmToPx(0.5),
            fm.horizontalAdvance(QString::fromUtf8(WidestValue))};
}

void drawCriteriaTable(QPainter &painter, int x, int captionWidth, int valueWidth,
                       const QByteArray &recordHdr)
{
    Q_UNUSED(valueWidth);   // it only sizes the page: values start at the column edge
    const AnalysisHeader header(recordHdr);
    if (header.isEmpty())
        return;
    const QFont font = criteriaTableFont();
    const QFontMetrics fm(font);
    // Saved and restored around the table so the caller's font and pen survive.
    painter.save();
    painter.setFont(font);
    const int ascent = fm.ascent();
    const int rowStep = cmToPx(0.1) + int(fm.height() * 0.7);
    // The count comes from the blob: sections starting below the page could
    // not be seen, so they are not walked (a count of 2^31 would never end).
    const int pageHeight = painter.device() ? painter.device()->height() : 0;
    const int fetuses = header.analysedFetusCount();
    for (int i = 0; i < fetuses; ++i) {
        // Sections start at 1 cm, 9 cm and so on, in line with the FHR charts, which are 8 cm
        // apart.
        int y = cmToPx(8.0 * i + 1.0);
        // Later sections start lower still, so the loop can end here. On a two-fetus page of 21.75
        // cm, index 3 would start at 25 cm.
        if (y >= pageHeight)
            break;
        for (const CriteriaRow &row : criteriaRows(header, i)) {
            y += row.stepsBelowPrevious * rowStep;
            const int baseline = y + ascent;
            painter.setPen(Qt::black);
            drawPageText(painter, QPoint(x, baseline), row.caption);
            const CriterionMark mark = criterionStatusMark(row.status);
            // A status outside 1 to 5 has no mark, but the row's caption and value are still
            // drawn.
            if (!mark.text.isEmpty()) {
                painter.setPen(mark.colour);
                drawPageText(painter, QPoint(x + captionWidth - 20, baseline), mark.text);
            }
            painter.setPen(Qt::black);
            drawPageText(painter, QPoint(x + captionWidth, baseline), row.value);
        }
    }
    painter.restore();
}
