#include "localclock.h"

#include "testenv.h"
#include "windowfixture.h"

#include <QDateTime>
#include <QVector>
#include <QtTest>

#include <ctime>

// The record list takes its day and time texts from a LocalClock instead of
// QDateTime: both must give the same local day and time for every moment,
// across daylight-saving changes and at the ends of the C library's span.
class TestLocalClock : public QObject
{
    Q_OBJECT
private slots:
    void sameAsQDateTime_data();
    void sameAsQDateTime();
    void cleanupTestCase();
};

void TestLocalClock::sameAsQDateTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QTime>("julyNoonUtc");
    // POSIX rules, so no zone files are needed.
    QTest::newRow("UTC") << QByteArray("UTC0") << QTime(12, 0);
    QTest::newRow("central Europe, DST") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << QTime(14, 0);
    QTest::newRow("US east, DST") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << QTime(8, 0);
    QTest::newRow("half-hour DST shift") << QByteArray("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0")
                                         << QTime(22, 30);
    QTest::newRow("quarter-hour offset") << QByteArray("<+0545>-5:45") << QTime(17, 45);
    QTest::newRow("Moscow") << QByteArray("MSK-3") << QTime(15, 0);
}

void TestLocalClock::sameAsQDateTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QTime, julyNoonUtc);
    qputenv("TZ", zone);

    const qint64 hour = 3600000;
    QList<qint64> moments = {0, 1, 999, 1000, Q_INT64_C(1765432109876),
                             Q_INT64_C(2145916799999), Q_INT64_C(2145916800000),
                             Q_INT64_C(4102444800123), -1, -86400001, Q_INT64_C(-2208988800000)};
    // Every half hour through the spring and autumn changes of 2025 in
    // either hemisphere, a minute either side of each.
    for (const QDate day : {QDate(2025, 3, 9), QDate(2025, 3, 30), QDate(2025, 4, 6),
                            QDate(2025, 10, 5), QDate(2025, 10, 26), QDate(2025, 11, 2)}) {
        const qint64 start = QDateTime(day.addDays(-1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        for (qint64 t = start; t < start + 72 * hour; t += hour / 2) {
            moments << t << t - 60000 << t + 60000;
        }
    }

    // The clock alone, before QDateTime has looked at the new zone.
    const LocalClock clock;
    const qint64 julyNoon = QDateTime(QDate(2025, 7, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    QCOMPARE(clock.at(julyNoon).time, julyNoonUtc);
    QVector<LocalClock::DayTime> got;
    for (qint64 moment : qAsConst(moments))
        got.append(clock.at(moment));

    for (int i = 0; i < moments.size(); ++i) {
        const qint64 moment = moments.at(i);
        const QDateTime expected = QDateTime::fromMSecsSinceEpoch(moment);
        const QString where = QString::number(moment);
        QVERIFY2(got.at(i).date == expected.date(), qPrintable(where));
        QVERIFY2(got.at(i).time == expected.time(), qPrintable(where));
        QCOMPARE(got.at(i).date.toString(QStringLiteral("dd.MM.yyyy")),
                 expected.toString(QStringLiteral("dd.MM.yyyy")));
        QCOMPARE(got.at(i).time.toString(QStringLiteral("HH:mm")),
                 expected.toString(QStringLiteral("HH:mm")));
    }
}

void TestLocalClock::cleanupTestCase()
{
    qunsetenv("TZ");
    tzset();
}

BRIVANE_WINDOW_TEST_MAIN(TestLocalClock)
#include "tst_localclock.moc"
