/*
 * Builds and paints the two text lines at the bottom right of a page. drawPageFooter gets its
 * strings from pageFooterLines, which formats both times through pageDateText, then measures them
 * in the same font it paints with. Painter state is saved and restored around the drawing, so the
 * caller's font and pen survive.
 */
#include "pagefooter.h"

#include "pagegeometry.h"
#include "pagetext.h"
#include "singlelinetext.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

QString pageDateText(const QDateTime &time)
{
    // A time at or before the 1970 epoch counts as unknown, so a zero timestamp gives the dashes
    // and not a 1970 date.
    if (time.isValid() && time.toMSecsSinceEpoch() > 0)
        return time.toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
    return QStringLiteral("--.--.----, --:--");
}

QStringList pageFooterLines(const QString &serialText, const QString &label,
                            const QDateTime &recordStartTime, const QDateTime &receiveTime,
                            const QString &patient)
{
    QString dates = pageDateText(recordStartTime) + QStringLiteral(" (")
                    + pageDateText(receiveTime) + QLatin1Char(')');
    // Only the label is optional here; without one the line starts at the record's start time,
    // with the receive time in brackets.
    if (!label.isEmpty())
        dates = QLatin1Char('"') + singleLineText(label) + QStringLiteral("\" ") + dates;
    QString identity = QStringLiteral("SN: ") + singleLineText(serialText);
    // Whose trace it is, first on the line, so a cut-off print still says it.
    if (!patient.trimmed().isEmpty())
        identity = QStringLiteral("Пациентка: ") + singleLineText(patient.trimmed()) + QStringLiteral("   ") + identity;
    return {identity, dates};
}

void drawPageFooter(QPainter &painter, int width, int height, const QString &serialText,
                    const QString &label, const QDateTime &recordStartTime,
                    const QDateTime &receiveTime, const QString &patient)
{
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(16);
    const QFontMetrics fm(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::black);
    QStringList lines = pageFooterLines(serialText, label, recordStartTime, receiveTime, patient);
    // A long name is cut in its middle rather than run off the page's left
    // edge; the serial at the end stays whole.
    lines[0] = fm.elidedText(lines[0], Qt::ElideMiddle, width - 2 * cmToPx(0.5));
    // Baselines sit one descent above the wanted bottom edge, so letters with tails stay on the
    // page: 18 pixels up for the first line, 3 for the second.
    const int baselines[2] = {height - cmToPx(0.3) - fm.descent(),
                              height - cmToPx(0.05) - fm.descent()};
    for (int i = 0; i < 2; ++i) {
        const int x = width - fm.horizontalAdvance(lines[i]) - cmToPx(0.5);
        drawPageText(painter, QPoint(x, baselines[i]), lines[i]);
    }
    painter.restore();
}
