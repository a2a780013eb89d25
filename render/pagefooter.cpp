#include "pagefooter.h"

#include "pagegeometry.h"
#include "singlelinetext.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

QString pageDateText(const QDateTime &time)
{
    if (time.isValid() && time.toMSecsSinceEpoch() > 0)
        return time.toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
    return QStringLiteral("--.--.----, --:--");
}

QStringList pageFooterLines(const QString &serialText, const QString &label,
                            const QDateTime &recordStartTime, const QDateTime &receiveTime)
{
    QString dates = pageDateText(recordStartTime) + QStringLiteral(" (")
                    + pageDateText(receiveTime) + QLatin1Char(')');
    if (!label.isEmpty())
        dates = QLatin1Char('"') + singleLineText(label) + QStringLiteral("\" ") + dates;
    return {QStringLiteral("SN: ") + singleLineText(serialText), dates};
}

void drawPageFooter(QPainter &painter, int width, int height, const QString &serialText,
                    const QString &label, const QDateTime &recordStartTime,
                    const QDateTime &receiveTime)
{
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(16);
    const QFontMetrics fm(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList lines = pageFooterLines(serialText, label, recordStartTime, receiveTime);
    const int baselines[2] = {height - cmToPx(0.3) - fm.descent(),
                              height - cmToPx(0.05) - fm.descent()};
    for (int i = 0; i < 2; ++i) {
        const int x = width - fm.horizontalAdvance(lines[i]) - cmToPx(0.5);
        painter.drawText(QPoint(x, baselines[i]), lines[i]);
    }
    painter.restore();
}
