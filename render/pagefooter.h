#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class QPainter;

// "dd.MM.yyyy, HH:mm" of a known time, "--.--.----, --:--" otherwise.
QString pageDateText(const QDateTime &time);

// The footer's two lines, top first: the serial (after the patient, when the
// record has one), then the (labelled) dates.
QStringList pageFooterLines(const QString &serialText, const QString &label,
                            const QDateTime &recordStartTime, const QDateTime &receiveTime,
                            const QString &patient = QString());

// Both lines right-aligned 0.5 cm from the right edge of a width x height page,
// the second one at the bottom.
void drawPageFooter(QPainter &painter, int width, int height, const QString &serialText,
                    const QString &label, const QDateTime &recordStartTime,
                    const QDateTime &receiveTime, const QString &patient = QString());
