/*
 * Turns the stored retention switch and day count into a decision on purging, leaning towards
 * keeping records. The file itself is checked first, then each key that is present is matched
 * against the exact text expected. An absent key keeps its default, while an odd value fills
 * problem, which alone makes purges() false.
 */
#include "retentionsettings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool settingsFileUnreadable(const QSettings &settings)
{
    const QByteArray path = QFile::encodeName(settings.fileName());
    struct stat link;
    // A missing file is no problem: defaults apply. lstat looks at the name itself, so a dangling
    // link counts as existing and then fails to open.
    if (path.isEmpty() || ::lstat(path.constData(), &link) != 0)
        return false;
    // Not blocking: the name may lead to a pipe or a device.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat info;
    // Opening a directory for reading succeeds, so the type is checked too.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return !regular;
}

int RetentionSettings::daysFromText(const QString &text)
{
    static const QRegularExpression written(QStringLiteral("^[1-9][0-9]{0,4}$"));
    if (!written.match(text).hasMatch())
        return 0;
    // At most five digits always fit an int; 36500 passes, 36501 gives 0.
    const int days = text.toInt();
    return days <= maxDays ? days : 0;
}

RetentionSettings RetentionSettings::read(const QSettings &settings)
{
    RetentionSettings result;
    if (settingsFileUnreadable(settings)) {
        result.switchOn = false;
        result.days = 0;
        result.problem = QStringLiteral("settings file cannot be read: \"%1\"").arg(settings.fileName());
        return result;
    }
    const QString switchKey = ProgramSettings::deleteOldRecords.key();
    if (settings.contains(switchKey)) {
        const QString text = settings.value(switchKey).toString();
        if (text == QLatin1String("false")) {
            result.switchOn = false;
        } else if (text != QLatin1String("true")) {
            result.switchOn = false;
            result.problem = QStringLiteral("\"%1\" \"%2\"").arg(switchKey, text);
        }
    }
    const QString daysKey = ProgramSettings::retentionDays.key();
    if (settings.contains(daysKey)) {
        const QString text = settings.value(daysKey).toString();
        result.days = daysFromText(text);
        // The first problem found is kept.
        if (result.days == 0 && result.problem.isEmpty())
            result.problem = QStringLiteral("\"%1\" \"%2\"").arg(daysKey, text);
    }
    return result;
}
