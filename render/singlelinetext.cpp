/*
 * Filters text character by character with two shared tests: one function overwrites what they
 * catch with spaces, the other drops it for file names.
 */
#include "singlelinetext.h"

namespace {

bool breaksTheLine(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

bool isBidiOverride(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString singleLineText(QString text)
{
    for (QChar &c : text) {
        if (breaksTheLine(c) || isBidiOverride(c))
            c = QLatin1Char(' ');
    }
    return text;
}

QString fileNameText(const QString &text)
{
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        if (breaksTheLine(c) || isBidiOverride(c))
            continue;
        name += c == QLatin1Char('/') || c == QLatin1Char('\\') ? QLatin1Char('_') : c;
    }
    // Counted only after the dropping, so a control character cannot shield a leading dot:
    // "\n..a/b" becomes "..a_b", then "a_b". A name of dots alone ends up empty.
    int dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    return name.mid(dots);
}
