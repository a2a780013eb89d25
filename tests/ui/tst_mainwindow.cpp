/*
 * Drives the main window much as a user would and checks what it lists, draws, saves, prints and
 * deletes. One record store is opened before the first test and emptied before each, and a test
 * typically saves records into it, builds a window on it, finds child widgets by object name, acts
 * on them and compares the widgets or the store. A modal box blocks the call that opens it, so its
 * answer is queued in a ModalAnswerer before the click or key that brings it up. Work the window
 * puts off, such as drawing the first page or listing a download, is awaited with the QTRY macros;
 * checks made without them require the result at once.
 */
#include "mainwindow.h"

#include "actionicons.h"

#include "appsettingsdialog.h"
#include "ctgscrollarea.h"
#include "windowfixture.h"
#include "pngfilename.h"
#include "ctgdrawer.h"
#include "recorddb.h"
#include "testenv.h"
#include "uifixtures.h"
#include "sqlite3cli.h"

#include <QBuffer>
#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include <csignal>
#include <sys/resource.h>

using BrivaneTest::sqlite3;

namespace {
// Size of the image the view holds when there is no page to show. It is the one mark by which
// isPlaceholder tells the two apart, so a record page drawn at exactly 1600 by 900 would be taken
// for the placeholder.
const QSize kPlaceholderSize(1600, 900);

// Returns the page as the view holds it, not as it is scaled on screen. The window must have a
// CtgScrollArea, since the lookup's result is used directly. QImage shares its pixels between
// copies, so the returned image keeps its cacheKey and a test can tell an untouched page from one
// drawn again.
QImage chartImage(const MainWindow &w)
{
    return w.findChild<CtgScrollArea *>()->image();
}

bool isPlaceholder(const QImage &image)
{
    return image.size() == kPlaceholderSize;
}

// The listed records' ids, top to bottom.
QList<int> listedIds(const QTreeWidget *tree)
{
    QList<int> ids;
    // Goes exactly two levels deep: day items on top, their records below. The day items add
    // nothing to the result, so its size is the number of records listed and an empty tree gives
    // an empty list.
    for (int d = 0; d < tree->topLevelItemCount(); ++d)
        for (int r = 0; r < tree->topLevelItem(d)->childCount(); ++r)
            ids << itemId(tree->topLevelItem(d)->child(r));
    return ids;
}

// Builds a path below the isolated environment's tmp folder and creates nothing. A name with a
// folder in it, such as full/page.png, needs that folder made first, and one test leaves it out on
// purpose.
QString pathInTemp(const QString &name)
{
    return BrivaneTest::IsolatedEnvironment::path(QStringLiteral("tmp/") + name);
}

// Answers the save dialog: notes the suggested file name, then chooses
// target (or cancels with an empty target).
ModalAnswerer::Handler answerSaveDialog(QString *suggested, const QString &target)
{
    // The handler runs later, while the dialog is open, and writes through the captured pointer.
    // The string behind suggested must therefore outlive the click that opens the dialog.
    return [suggested, target](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog) {
            // Some other modal widget came up. It is closed so that the call which opened it
            // returns and the test can fail on its checks instead of hanging; the close is queued
            // so that this handler finishes first.
            QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
            return;
        }
        *suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        if (target.isEmpty()) {
            // Cancelling can wait for the event loop, because no selection has to survive until
            // then. The accepting branch below cannot wait and calls the dialog directly.
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        } else {
            // Typed as a whole path and accepted at once: the dialog's
            // folder model loads in the background and must not get a
            // chance to change the selection in between.
            auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // fileNameEdit is the object name Qt gives the name field in its own file dialog.
            // Without such a field nothing is typed and the dialog is accepted with whatever it
            // had selected.
            if (nameEdit)
                nameEdit->setText(target);
            // Invoked by name because QFileDialog declares accept as protected. The dialog lives
            // in this thread, so the call runs at once and the path just typed is the one taken.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    };
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a _data partner
// once for each row of it. A failed QVERIFY or QCOMPARE returns from its function on the spot, so
// anything that has to be put back, such as a process limit or a damaged file, is put back before
// the checks that could fail.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before the first test. If it fails, Qt Test skips the tests, so none of them has
    // to check db for null.
    void initTestCase()
    {
        db = openTestStore();
        QVERIFY(db);
    }

    // Runs before each test function and again before each data row, so no row sees the records of
    // the one before. Windows are local to the tests and already gone by then.
    void init() { db->clear(); }

    void buildsTheWindow()
    {
        MainWindow w(nullptr, db.get());
        QCOMPARE(w.windowTitle(), QStringLiteral("Brivane Suite"));
        QCOMPARE(w.minimumSize(), QSize(800, 500));
        for (const char *name : {"topBar", "btnAppSettings", "leftPanel", "dbTree", "btnSavePng",
                                 "btnPrint", "scanDotsLabel", "scanListWidget", "btnDownload",
                                 "btnDeviceConfig", "emptyDbLabel"})
            QVERIFY2(named<QWidget>(w, name), name);
        // These sizes are read from a window that has not been shown, so they have to be set by
        // the window itself and cannot depend on the layout work that showing it would bring.
        QCOMPARE(named<QWidget>(w, "leftPanel")->width(), 300);
        QCOMPARE(named<QWidget>(w, "topBar")->height(), 28);
        QCOMPARE(named<QWidget>(w, "btnAppSettings")->size(), QSize(36, 24));
        QCOMPARE(named<QPushButton>(w, "btnAppSettings")->text(), QStringLiteral("..."));
        QCOMPARE(named<QLabel>(w, "scanDotsLabel")->text(), QStringLiteral("....."));
        QCOMPARE(named<QWidget>(w, "scanListWidget")->height(), 170);
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QVERIFY(tree->isHeaderHidden());
        QCOMPARE(tree->indentation(), 12);
        QVERIFY(!tree->rootIsDecorated());
        QCOMPARE(tree->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        for (const char *name : {"btnSavePng", "btnPrint", "btnDownload", "btnDeviceConfig"}) {
            auto *button = named<QPushButton>(w, name);
            QVERIFY2(button->text().isEmpty(), name);
            QVERIFY2(!button->icon().isNull(), name);
            QCOMPARE(button->iconSize(), QSize(24, 24));
            QCOMPARE(button->height(), 44);
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }
        // The window must carry the style sheet unchanged. The count that follows works because
        // style sheet rules do not nest: one closing brace stands for one rule, so adding or
        // dropping a rule means changing the number.
        QCOMPARE(w.styleSheet(), MainWindow::windowStyleSheet());
        // The window's 24 rules and four for the save-as button beside them.
        QCOMPARE(w.styleSheet().count(QLatin1Char('}')), 28);
        auto *saveAs = named<QPushButton>(w, "btnSaveAs");
        QVERIFY(saveAs->menu());
        QCOMPARE(saveAs->height(), 44);
        // Looks for one timer that is both set to 300 ms and running. Only the window's direct
        // children are searched, so a timer belonging to a widget inside it cannot satisfy the
        // check.
        bool hasPollTimer = false;
        for (QTimer *timer : w.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            hasPollTimer = hasPollTimer || (timer->interval() == 300 && timer->isActive());
        QVERIFY(hasPollTimer);
    }

    // Each row names two pixels of the 32 by 32 icon, x before y: one on a painted stroke and one
    // in a gap between strokes. For the save icon (5, 15) must be painted and (14, 14) clear.
    // Moving a stroke in an icon means choosing new points here.
    void iconsArePaintedLines_data()
    {
        QTest::addColumn<QIcon>("icon");
        QTest::addColumn<QPoint>("onLine");
        QTest::addColumn<QPoint>("empty");
        QTest::newRow("save") << makeSaveIcon() << QPoint(5, 15) << QPoint(14, 14);
        QTest::newRow("print") << makePrintIcon() << QPoint(4, 17) << QPoint(15, 16);
        QTest::newRow("download") << makeDownloadIcon() << QPoint(16, 18) << QPoint(12, 20);
        QTest::newRow("device config") << makeDeviceConfigIcon() << QPoint(12, 9) << QPoint(12, 12);
    }

    void iconsArePaintedLines()
    {
        QFETCH(QIcon, icon);
        QFETCH(QPoint, onLine);
        QFETCH(QPoint, empty);
        QCOMPARE(icon.availableSizes().value(0), QSize(32, 32));
        // In ARGB32 the colour is stored apart from the alpha. A white stroke pixel softened by
        // anti-aliasing to an alpha of 210 still reads 255 in red and blue, whereas a
        // premultiplied format would hold 210 there.
        const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb line = image.pixel(onLine);
        // Above 200 rather than exactly 255, so that anti-aliasing at a stroke's edge does not
        // fail the test. The gap and the two corners have no such margin and must be fully
        // transparent.
        QVERIFY(qAlpha(line) > 200);
        QCOMPARE(qRed(line), 255);
        QCOMPARE(qBlue(line), 255);
        QCOMPARE(qAlpha(image.pixel(empty)), 0);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(31, 31)), 0);
    }

    void emptyStoreShowsPlaceholderAndDisablesEverything()
    {
        MainWindow w(nullptr, db.get());
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 0);
        // isHidden is asked instead of isVisible because the window is never shown: its children
        // all count as not visible then, while isHidden still tells whether a widget was itself
        // hidden.
        QVERIFY(!named<QWidget>(w, "emptyDbLabel")->isHidden());
        QCOMPARE(named<QLabel>(w, "emptyDbLabel")->text(), QStringLiteral("Нет сохранённых записей"));
        QVERIFY(isPlaceholder(chartImage(w)));
        for (const char *name : {"btnSavePng", "btnPrint", "btnDownload", "btnDeviceConfig"})
            QVERIFY2(!named<QWidget>(w, name)->isEnabled(), name);
    }

    void viewerWithoutBluetoothStaysInert()
    {
        // A stored record is there so that the window has something selected. The device buttons
        // must stay disabled for want of a manager, not because the list is empty.
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QStringLiteral("QVX1"));
        MainWindow w(nullptr, db.get());
        // invokeMethod returns false when the window has no slot of that name, so the check also
        // catches a renamed slot. One tick by hand must leave the dots, the scan list and the
        // device buttons as they were.
        QVERIFY(QMetaObject::invokeMethod(&w, "onUiTick"));
        QCOMPARE(named<QLabel>(w, "scanDotsLabel")->text(), QStringLiteral("....."));
        QCOMPARE(named<QListWidget>(w, "scanListWidget")->count(), 0);
        // With nothing in the scan list there is no row to act on, and -1 says so.
        QCOMPARE(w.effectiveScanRow(), -1);
        QVERIFY(!named<QWidget>(w, "btnDownload")->isEnabled());
        QVERIFY(!named<QWidget>(w, "btnDeviceConfig")->isEnabled());
        QCOMPARE(named<QWidget>(w, "btnDownload")->toolTip(),
                 QStringLiteral("Загрузить запись с устройства"));
        // The guards keep both device actions silent without a manager.
        ModalAnswerer answerer;
        QVERIFY(QMetaObject::invokeMethod(&w, "onDownloadClicked"));
        QVERIFY(QMetaObject::invokeMethod(&w, "onDeviceConfigClicked"));
        QVERIFY(answerer.seen.isEmpty());
    }

    void recordItemTexts_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QString>("expected");
        // The row text is the time, the minutes with one decimal and the name, joined by three
        // spaces. The minutes are the seconds divided by 60: 1800 gives 30.0, and the 95 of the
        // next row gives 1.58, shown as 1.6.
        QTest::newRow("Cyrillic label") << QStringLiteral("Палата 5, Иванова") << QStringLiteral("QVX7001")
                                        << 1800 << QStringLiteral("14:05   30.0 min   Палата 5, Иванова");
        QTest::newRow("blank label shows device id in lower case")
            << QStringLiteral("   ") << QStringLiteral("QVX70ABCDEF") << 95
            << QStringLiteral("14:05   1.6 min   qvx70abcdef");
        // A label with something in it is not trimmed. Its two leading spaces follow the three of
        // the separator, which makes five before the B.
        QTest::newRow("label kept with its spaces") << QStringLiteral("  Bed 3 ") << QStringLiteral("X")
                                                    << 60 << QStringLiteral("14:05   1.0 min     Bed 3 ");
        QTest::newRow("blank label and no device id") << QString() << QString() << 0
                                                      << QStringLiteral("14:05   0.0 min   ");
        // Guards against building the text with chained arg() calls that insert the label early: a
        // later call would then replace the %1 and %2 the user typed.
        QTest::newRow("percent signs stay as typed") << QStringLiteral("%1 %2 100%") << QString() << 30
                                                     << QStringLiteral("14:05   0.5 min   %1 %2 100%");
        QTest::newRow("line break in the label on one line")
            << QStringLiteral("a\nb") << QString() << 60 << QStringLiteral("14:05   1.0 min   a b");
        // Each control character becomes one space and none is dropped or merged. The tab leaves
        // one space before 70, and the carriage return and line feed leave two after it.
        QTest::newRow("control characters in the device id")
            << QString() << QStringLiteral("QVX\t70\r\n1") << 60 << QStringLiteral("14:05   1.0 min   qvx 70  1");
        QTest::newRow("markup stays text") << QStringLiteral("<b>Bed</b> &amp;") << QString() << 600
                                           << QStringLiteral("14:05   10.0 min   <b>Bed</b> &amp;");
        // A right-to-left override would show the label, and what follows
        // it, reversed: every override and isolate is neutralised.
        QTest::newRow("direction overrides neutralised")
            << QString::fromUtf8("a\u202Ecba\u202C \u202A\u202B\u202D\u2066\u2067\u2068\u2069b") << QString() << 60
            << QStringLiteral("14:05   1.0 min   a cba         b");
    }

    void recordItemTexts()
    {
        QFETCH(QString, label);
        QFETCH(QString, deviceId);
        QFETCH(int, duration);
        QFETCH(QString, expected);
        // The record has no trace data. The row's text needs only the stored details, so that is
        // enough here, although no page can be drawn from it.
        const int id = db->saveRecord(QByteArray(), QByteArray(), duration, localMs(2025, 3, 1, 14, 5),
                                      label, deviceId);
        QVERIFY(id > 0);
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("01.03.2025"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), expected);
        QCOMPARE(itemId(tree->topLevelItem(0)->child(0)), id);
    }

    void missingStartTimeUsesReceiveTime()
    {
        // A start time of 0 stands for none, and the row falls back on when the store received the
        // record. That moment is not known exactly, so it is enclosed between two readings of the
        // clock.
        const QDateTime before = QDateTime::currentDateTime();
        db->saveRecord(QByteArray(), QByteArray(), 60, 0, QStringLiteral("A"), QString());
        const QDateTime after = QDateTime::currentDateTime();
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        const QString day = tree->topLevelItem(0)->text(0);
        const QString text = tree->topLevelItem(0)->child(0)->text(0);
        // The list shows whole minutes, and the minute or even the day can turn between the two
        // readings. A row that agrees with either one is right: with readings at 09:59:59 and
        // 10:00:00 both 09:59 and 10:00 pass.
        const auto matches = [&](const QDateTime &t) {
            return day == t.toString(QStringLiteral("dd.MM.yyyy"))
                && text.startsWith(t.toString(QStringLiteral("HH:mm")) + QStringLiteral("   "));
        };
        QVERIFY2(matches(before) || matches(after), qPrintable(day + QLatin1Char('|') + text));
    }

    void daysGroupedFromNewestId()
    {
        const int a = db->saveRecord(QByteArray(), QByteArray(), 60, localMs(2025, 3, 1, 10, 0),
                                     QStringLiteral("a"), QString());
        const int b = db->saveRecord(QByteArray(), QByteArray(), 60, localMs(2025, 3, 2, 11, 0),
                                     QStringLiteral("b"), QString());
        // The newest id belongs to the earlier day. Days are ordered by the newest record in them
        // and not by date, so 1 March comes first with c and a, and 2 March follows with b,
        // although its date is later.
        const int c = db->saveRecord(QByteArray(), QByteArray(), 60, localMs(2025, 3, 1, 12, 0),
                                     QStringLiteral("c"), QString());
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(tree->topLevelItemCount(), 2);
        QTreeWidgetItem *first = tree->topLevelItem(0);
        QTreeWidgetItem *second = tree->topLevelItem(1);
        QCOMPARE(first->text(0), QStringLiteral("01.03.2025"));
        QCOMPARE(first->childCount(), 2);
        QCOMPARE(itemId(first->child(0)), c);
        QCOMPARE(itemId(first->child(1)), a);
        QCOMPARE(second->text(0), QStringLiteral("02.03.2025"));
        QCOMPARE(itemId(second->child(0)), b);
        QCOMPARE(itemId(tree->currentItem()), c);

        // Enabled and nothing more, so a day heading cannot be selected like a record. It also
        // holds no id under Qt::UserRole, which is how code walking the tree tells headings from
        // records.
        QCOMPARE(first->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
        QVERIFY(!first->data(0, Qt::UserRole).isValid());
        QCOMPARE(first->foreground(0).color(), QColor(QStringLiteral("#3B8D9E")));
        QCOMPARE(first->foreground(0).style(), Qt::SolidPattern);
        QCOMPARE(first->font(0).pointSize(), 13);
        QVERIFY(first->isExpanded() && second->isExpanded());
        QVERIFY(first->child(0)->flags() & Qt::ItemIsSelectable);
        QVERIFY(named<QWidget>(w, "emptyDbLabel")->isHidden());
    }

    // An item added on its own joins its day or makes a day item that looks
    // like the ones of a rebuilt list.
    void addedItemJoinsItsDay()
    {
        db->saveRecord(QByteArray(), QByteArray(), 60, localMs(2025, 3, 1, 10, 0),
                       QStringLiteral("a"), QString());
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        // Neither id is in the store, so what appears comes from the arguments alone. The item
        // goes to the end of its day, after 10:00 although its own time is 08:15, and a day not
        // listed yet goes after the existing ones. In the second call 0.04 minutes round to 0.0.
        w.addRecordItem(50, QStringLiteral("01.03.2025"), QStringLiteral("08:15"), QStringLiteral("b"), 1.5);
        w.addRecordItem(51, QStringLiteral("07.03.2025"), QStringLiteral("23:59"), QStringLiteral("%1"), 0.04);
        QCOMPARE(tree->topLevelItemCount(), 2);
        QTreeWidgetItem *listed = tree->topLevelItem(0);
        QTreeWidgetItem *added = tree->topLevelItem(1);
        QCOMPARE(listed->childCount(), 2);
        QCOMPARE(listed->child(1)->text(0), QStringLiteral("08:15   1.5 min   b"));
        QCOMPARE(itemId(listed->child(1)), 50);
        QCOMPARE(added->text(0), QStringLiteral("07.03.2025"));
        QCOMPARE(added->child(0)->text(0), QStringLiteral("23:59   0.0 min   %1"));
        QCOMPARE(itemId(added->child(0)), 51);
        // The new day's flags, font and colour are compared with those of a day made by the full
        // rebuild, so the two ways of making a heading cannot drift apart.
        QCOMPARE(added->flags(), listed->flags());
        QCOMPARE(added->font(0), listed->font(0));
        QCOMPARE(added->foreground(0), listed->foreground(0));
        QVERIFY(added->isExpanded());
    }

    void newestRecordIsShownAndPageButtonsEnabled()
    {
        db->saveRecord(syntheticRecordData(120), QByteArray(), 120, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("older"), QString());
        db->saveRecord(syntheticRecordData(600, 2), QByteArray(), 600, localMs(2025, 3, 1, 10, 0),
                       QStringLiteral("newer"), QString());
        MainWindow w(nullptr, db.get());
        const QImage shown = chartImage(w);
        QVERIFY(!shown.isNull());
        QVERIFY(!isPlaceholder(shown));
        QVERIFY(named<QWidget>(w, "btnSavePng")->isEnabled());
        QVERIFY(named<QWidget>(w, "btnPrint")->isEnabled());

        // Another record gives another page; a day item changes nothing.
        auto *tree = named<QTreeWidget>(w, "dbTree");
        tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        const QImage other = chartImage(w);
        // A new cacheKey shows that the view was given another image, and the comparison of pixels
        // below shows that its content differs too. Neither proves the other.
        QVERIFY(other.cacheKey() != shown.cacheKey());
        QVERIFY(other != shown);
        tree->setCurrentItem(tree->topLevelItem(0));
        // The key is the same as before the day item became current, so the page was left alone
        // and not merely drawn again with equal pixels.
        QCOMPARE(chartImage(w).cacheKey(), other.cacheKey());
    }

    // A record that cannot be drawn never shows another record's page: the
    // placeholder takes its place and there is nothing to save or print
    // under its name, whether a good page was on screen before or not.
    void undrawableRecordShowsThePlaceholder_data()
    {
        QTest::addColumn<bool>("brokenIsNewest");
        QTest::newRow("after a good page") << false;
        QTest::newRow("newest record") << true;
    }

    void undrawableRecordShowsThePlaceholder()
    {
        QFETCH(bool, brokenIsNewest);
        const auto saveBroken = [this] {
            return db->saveRecord(QByteArray(), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                                  QStringLiteral("broken"), QString());
        };
        // The order of saving decides the order of the list, since a later record gets a higher id
        // and stands nearer the top. Saved here, the broken record is second and a good page is on
        // screen first; saved after the good one, it is on top and is selected as the window
        // opens. The start times play no part in this.
        int broken = brokenIsNewest ? 0 : saveBroken();
        db->saveRecord(syntheticRecordData(120), QByteArray(), 120, localMs(2025, 3, 1, 10, 0),
                       QStringLiteral("good"), QString());
        if (brokenIsNewest)
            broken = saveBroken();
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        auto *save = named<QWidget>(w, "btnSavePng");
        auto *print = named<QWidget>(w, "btnPrint");
        // With the broken record second, the window first has to show the good page and enable its
        // buttons. Otherwise the later checks would pass in a window that never showed a page.
        if (!brokenIsNewest) {
            QVERIFY(!isPlaceholder(chartImage(w)));
            QVERIFY(save->isEnabled());
            tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        }
        QCOMPARE(itemId(tree->currentItem()), broken);
        QVERIFY(isPlaceholder(chartImage(w)));
        QVERIFY(!save->isEnabled());
        QVERIFY(!print->isEnabled());

        // The good record selected again brings its page and the buttons back.
        tree->setCurrentItem(tree->topLevelItem(0)->child(brokenIsNewest ? 1 : 0));
        QVERIFY(!isPlaceholder(chartImage(w)));
        QVERIFY(save->isEnabled());
        QVERIFY(print->isEnabled());
    }

    // The list pages through the whole store: the newest page first, the
    // rest as the user scrolls to the end, every record once, and the count
    // says how many there are while some are not listed yet.
    void everyRecordReachableByScrolling()
    {
        QSet<int> stored;
        for (int i = 0; i < 2500; ++i) {
            // A hundred records to a day: i from 0 to 2499 gives day 1 + i / 100, from 1 to 25
            // March. Within a day each starts a second after the one before, so times and ids rise
            // together.
            const int id = db->saveRecord(QByteArray(), QByteArray(), 60,
                                          localMs(2025, 3, 1 + i / 100, 8, 0) + i * 1000,
                                          QString(), QStringLiteral("D"));
            QVERIFY(id > 0);
            stored.insert(id);
        }
        MainWindow w(nullptr, db.get());
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *tree = named<QTreeWidget>(w, "dbTree");
        const auto listed = [tree] { return listedIds(tree); };
        // The first page of the list holds 1000 records, which leaves 1500 of the 2500 to be
        // fetched on demand.
        QCOMPARE(listed().size(), 1000);
        const QString status = named<QLabel>(w, "listStatusLabel")->text();
        QVERIFY2(status.contains(QStringLiteral("Показано записей: 1000, есть более ранние")), qPrintable(status));
        QVERIFY(!named<QWidget>(w, "btnMoreRecords")->isHidden());
        const int current = itemId(tree->currentItem());

        // Reaching the bottom makes the list fetch another page, which in turn moves the bottom
        // further down. Two rounds cover the remaining 1500 records; the limit of ten makes a list
        // that stops growing fail the count below instead of looping for ever.
        for (int round = 0; round < 10 && listed().size() < 2500; ++round) {
            QScrollBar *bar = tree->verticalScrollBar();
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
        }
        const QList<int> all = listed();
        // The size and the set are both needed. The set alone would hide a record listed twice,
        // and the size alone would not show that one is missing while another is doubled.
        QCOMPARE(all.size(), 2500);
        QCOMPARE(QSet<int>(all.begin(), all.end()), stored);
        // Newest first all the way down; the record shown stays shown.
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all.at(i) < all.at(i - 1));
        // Adding rows below must not move the current record, or the page on screen would change
        // while the user is only scrolling.
        QCOMPARE(itemId(tree->currentItem()), current);
        QVERIFY(named<QWidget>(w, "btnMoreRecords")->isHidden());
        QCOMPARE(named<QLabel>(w, "listStatusLabel")->text(), QStringLiteral("Записей: 2500"));

        // At start-up the first screen's rows come before the first paint,
        // the rest of the page once the newest page is on screen; the pages
        // after it are whole pages again.
        const int newest = db->saveRecord(syntheticRecordData(120), QByteArray(), 120,
                                          localMs(2025, 4, 1, 8, 0), QString(), QStringLiteral("D"));
        stored.insert(newest);
        MainWindow started(nullptr, db.get(), nullptr, MainWindow::FirstPage::AfterFirstPaint);
        auto *startedTree = named<QTreeWidget>(started, "dbTree");
        // Checked before the window is shown: opened this way, the constructor lists 100 rows and
        // no more, so that a large store does not hold up the first paint.
        QCOMPARE(listedIds(startedTree).size(), 100);
        QVERIFY2(named<QLabel>(started, "listStatusLabel")->text().contains(
                     QStringLiteral("Показано записей: 100, есть более ранние")),
                 qPrintable(named<QLabel>(started, "listStatusLabel")->text()));
        started.resize(1000, 700);
        started.show();
        // The save button is enabled once the page is drawn, so it serves as the sign that the
        // first page has arrived. The list fills up to 1000 rows after that and is waited for
        // separately.
        QTRY_VERIFY(named<QWidget>(started, "btnSavePng")->isEnabled());
        QTRY_COMPARE(listedIds(startedTree).size(), 1000);
        QCOMPARE(itemId(startedTree->currentItem()), newest);
        QVERIFY(named<QLabel>(started, "listStatusLabel")->text().contains(
            QStringLiteral("Показано записей: 1000, есть более ранние")));
        named<QPushButton>(started, "btnMoreRecords")->click();
        const QList<int> twoPages = listedIds(startedTree);
        // One click adds one full page: 1000 rows become 2000. The rows put in to complete the
        // first hundred must not shift where the next page starts, hence the checks for duplicates
        // and for falling ids.
        QCOMPARE(twoPages.size(), 2000);
        QCOMPARE(QSet<int>(twoPages.begin(), twoPages.end()).size(), 2000);
        QCOMPARE(twoPages.first(), newest);
        for (int i = 1; i < twoPages.size(); ++i)
            QVERIFY(twoPages.at(i) < twoPages.at(i - 1));

        // Asking for them, without scrolling, reaches them too.
        MainWindow again(nullptr, db.get());
        auto *more = named<QPushButton>(again, "btnMoreRecords");
        // Opened in the ordinary way, this window already lists 1000 records. The first click
        // brings 2000, the second the last 501 of the 2501, after which the button has nothing
        // left to offer and hides.
        more->click();
        more->click();
        // 25 days of March and the newest record's day.
        QCOMPARE(named<QTreeWidget>(again, "dbTree")->topLevelItemCount(), 26);
        QVERIFY(more->isHidden());
    }

    // A patient typed for the selected record: stored with its history,
    // shown in the row and on the page (so in what is saved and printed),
    // and there again after a restart.
    void patientEnteredAndShownEverywhere()
    {
        const int id = db->saveRecord(syntheticRecordData(120), QByteArray(), 120, localMs(2025, 3, 1, 9, 0),
                                      QStringLiteral("Палата 3"), QStringLiteral("QVX1"));
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(itemId(tree->currentItem()), id);
        // Kept from before the patient is entered, so that the page can be shown to change without
        // the selection moving.
        const QImage before = chartImage(w);
        auto *save = named<QPushButton>(w, "btnSavePatient");
        // Saving is possible only while the fields differ from what is stored: disabled here,
        // enabled after typing, disabled again as soon as the patient is saved.
        QVERIFY(!save->isEnabled());
        // Typed (the test's key clicks know only Latin letters).
        named<QLineEdit>(w, "patientNameEdit")->setText(QStringLiteral("Иванова Анна"));
        QTest::keyClicks(named<QLineEdit>(w, "hospitalNumberEdit"), QStringLiteral("117"));
        named<QLineEdit>(w, "patientNoteEdit")->setText(QStringLiteral("двойня"));
        QVERIFY(save->isEnabled());
        save->click();
        QVERIFY(!save->isEnabled());

        const PatientInfo stored = db->getPatient(id);
        QCOMPARE(stored.name, QStringLiteral("Иванова Анна"));
        QCOMPARE(stored.hospitalNumber, QStringLiteral("117"));
        QCOMPARE(stored.note, QStringLiteral("двойня"));
        // Three fields were filled in by one click on the save button, and the history holds three
        // entries for it.
        QCOMPARE(db->getPatientHistory(id).size(), 3);
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("09:00   2.0 min   Палата 3 — Иванова Анна, № 117"));
        QVERIFY(tree->currentItem()->toolTip(0).contains(QStringLiteral("двойня")));
        // The page now names her: what the window shows, saves and prints is
        // the page drawn with the patient.
        const QImage after = chartImage(w);
        QVERIFY(after != before);
        // Draws the page afresh from the stored record, outside the window. That it equals the
        // window's page shows that the patient travels with the record read from the store and is
        // not painted only in the view.
        CtgDrawer drawer(db->getRecord(id));
        QVERIFY(drawer.draw());
        QCOMPARE(drawer.patient, stored);
        QCOMPARE(after, drawer.image);

        MainWindow restarted(nullptr, db.get());
        QCOMPARE(named<QLineEdit>(restarted, "patientNameEdit")->text(), QStringLiteral("Иванова Анна"));
        QCOMPARE(named<QLineEdit>(restarted, "hospitalNumberEdit")->text(), QStringLiteral("117"));
        QCOMPARE(chartImage(restarted), after);
    }

    void searchByEachFieldAndDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("found");   // labels, newest first
        // An invalid date means that the row uses no date filter; the test then leaves the dates
        // and the check box alone.
        const QDate none;
        QTest::newRow("patient, any case") << "иванова" << none << none << QStringList{"B"};
        QTest::newRow("hospital number") << "И-117" << none << none << QStringList{"B"};
        QTest::newRow("label") << "палата 5" << none << none << QStringList{"Палата 5"};
        QTest::newRow("device id, lower case") << "qvx2" << none << none << QStringList{"Палата 5"};
        // Every word has to be found, but not all in the same field. Record A matches by its
        // patient's name and its device id; B has the same device id but another patient.
        QTest::newRow("two words, two fields") << "петрова qvx1" << none << none << QStringList{"A"};
        QTest::newRow("no match") << "сидорова" << none << none << QStringList{};
        // Both ends count as whole days. B starts at 00:00 on 2 March and is in, A at 23:59 on 1
        // March is out, and D on 4 March is out as well.
        QTest::newRow("date range") << "" << QDate(2025, 3, 2) << QDate(2025, 3, 3) << QStringList{"Палата 5", "B"};
        QTest::newRow("one day") << "" << QDate(2025, 3, 1) << QDate(2025, 3, 1) << QStringList{"A"};
        QTest::newRow("text and dates") << "qvx1" << QDate(2025, 3, 2) << QDate(2025, 3, 9) << QStringList{"B"};
    }

    void searchByEachFieldAndDates()
    {
        QFETCH(QString, text);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, found);
        const int a = db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 23, 59),
                                     QStringLiteral("A"), QStringLiteral("QVX1"));
        const int b = db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 2, 0, 0),
                                     QStringLiteral("B"), QStringLiteral("QVX1"));
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 3, 12, 0),
                       QStringLiteral("Палата 5"), QStringLiteral("QVX2"));
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 4, 12, 0),
                       QStringLiteral("D"), QStringLiteral("QVX3"));
        // This patient is written straight to the store before the window opens, while the one for
        // B is typed into the open window below. The search has to find both.
        QVERIFY(db->setPatient(a, {QStringLiteral("Петрова"), QStringLiteral("И-200"), QString()}, "u"));
        MainWindow w(nullptr, db.get());
        // Entered in the window after it opened: the search knows it too.
        named<QLineEdit>(w, "patientNameEdit")->clear();
        auto *tree = named<QTreeWidget>(w, "dbTree");
        // Four records on four days, newest first: 4 March, 3 March and then 2 March at index 2,
        // whose one record is B.
        tree->setCurrentItem(tree->topLevelItem(2)->child(0));
        QCOMPARE(itemId(tree->currentItem()), b);
        named<QLineEdit>(w, "patientNameEdit")->setText(QStringLiteral("Иванова"));
        named<QLineEdit>(w, "hospitalNumberEdit")->setText(QStringLiteral("И-117"));
        named<QPushButton>(w, "btnSavePatient")->click();
        QCOMPARE(db->getPatient(b).name, QStringLiteral("Иванова"));

        if (from.isValid()) {
            // The dates are set before the filter is switched on, so the list is never narrowed to
            // a range of which just one end has been entered.
            named<QDateEdit>(w, "dateFromEdit")->setDate(from);
            named<QDateEdit>(w, "dateToEdit")->setDate(to);
            named<QCheckBox>(w, "dateFilterCheck")->setChecked(true);
        }
        // Answers on every change of the text, as while typing.
        auto *search = named<QLineEdit>(w, "searchEdit");
        // Types the text as growing prefixes, so the list is searched at each step and a result
        // left over from a shorter prefix would show. With an empty text the loop does not run and
        // the dates alone decide.
        for (int i = 1; i <= text.size(); ++i)
            search->setText(text.left(i));
        QStringList labels;
        for (int d = 0; d < tree->topLevelItemCount(); ++d)
            for (int r = 0; r < tree->topLevelItem(d)->childCount(); ++r)
                labels << db->getRecordInfo(itemId(tree->topLevelItem(d)->child(r))).label;
        QCOMPARE(labels, found);
        QCOMPARE(named<QWidget>(w, "emptyDbLabel")->isHidden(), !found.isEmpty());
        if (found.isEmpty())
            QCOMPARE(named<QLabel>(w, "emptyDbLabel")->text(), QStringLiteral("Ничего не найдено"));
        // Cleared, the whole list is back.
        named<QLineEdit>(w, "searchEdit")->clear();
        named<QCheckBox>(w, "dateFilterCheck")->setChecked(false);
        // One day item for each of the four records. None may stay filtered out once the text is
        // cleared and the date box is off.
        QCOMPARE(tree->topLevelItemCount(), 4);
    }

    // Turning to the search starts its read of every record in the
    // background; what the window changes meanwhile is not lost to it.
    void searchReadInTheBackground()
    {
        for (int i = 0; i < 40; ++i)
            db->saveRecord(QByteArray(), QByteArray(), 60, localMs(2025, 3, 1, 9, 0) + i * 60000,
                           QStringLiteral("Bed %1").arg(i), QStringLiteral("QVX%1").arg(i));
        MainWindow w(nullptr, db.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *search = named<QLineEdit>(w, "searchEdit");
        search->setFocus();
        // Getting the focus is what starts the background read. The patient is saved right after
        // it, while that read may still be running, so the change must be kept whichever of the
        // two finishes first.
        QTRY_VERIFY(search->hasFocus());
        // Meanwhile a patient is entered for the newest record.
        named<QLineEdit>(w, "patientNameEdit")->setText(QStringLiteral("Zoe"));
        named<QPushButton>(w, "btnSavePatient")->click();
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QTest::keyClicks(search, QStringLiteral("zoe"));
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
        // Every word, in any field.
        search->setText(QStringLiteral("bed 3"));
        // Bed 3 and 30 to 39 by their labels, 13 and 23 by their device ids.
        QCOMPARE(tree->topLevelItem(0)->childCount(), 13);
        // The two words lie in different fields: bed in the label, qvx13 in the device id. Of the
        // forty records just number 13 has both.
        search->setText(QStringLiteral("bed qvx13"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
    }

    // Deleting asks first, naming the record; only "Удалить" deletes, and
    // the list then shows the next record.
    void deleteAsksAndNamesTheRecord_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("fromKey");
        QTest::newRow("cancelled") << false << true;
        QTest::newRow("confirmed with the Delete key") << true << true;
        QTest::newRow("confirmed from the context menu") << true << false;
    }

    // The menu, the question box and the deletion all run inside nested event loops. The answers
    // are therefore set up first, and the key or the menu request is sent last.
    void deleteAsksAndNamesTheRecord()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, fromKey);
        const int older = db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                                         QStringLiteral("Палата 1"), QString());
        const int newer = db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 10, 5),
                                         QStringLiteral("Палата 3"), QString());
        QVERIFY(db->setPatient(newer, {QStringLiteral("Иванова"), QStringLiteral("117"), QString()}, "u"));
        MainWindow w(nullptr, db.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(itemId(tree->currentItem()), newer);

        ModalAnswerer answerer;
        // The context menu is a popup, not a modal box: its one action is
        // chosen as soon as it shows.
        QTimer menuPicker;
        // A popup menu is looked for every 10 ms through activePopupWidget. The timer stops itself
        // once it has found a menu with an action in it, so the action is chosen one time only.
        menuPicker.setInterval(10);
        connect(&menuPicker, &QTimer::timeout, [&menuPicker] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || menu->actions().isEmpty())
                return;
            menuPicker.stop();
            QAction *remove = menu->actions().first();
            QCOMPARE(remove->text(), QStringLiteral("Удалить запись…"));
            remove->setData(true);
            // Queued so that the timer's handler has returned before the key closes the menu. The
            // action is made active first, because Return triggers the active one.
            QMetaObject::invokeMethod(menu, [menu, remove] {
                menu->setActiveAction(remove);
                QTest::keyClick(menu, Qt::Key_Return);
            }, Qt::QueuedConnection);
        });
        if (!fromKey)
            menuPicker.start();
        // The button is found by its text, not by its role, so the wording the user reads is part
        // of what is tested. If no button has it, the box stays open and the waits below fail.
        answerer.expect([confirm](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            for (QAbstractButton *b : box->buttons())
                if (b->text() == (confirm ? QStringLiteral("Удалить") : QStringLiteral("Отмена")))
                    ModalAnswerer::clickLater(b);
        });
        if (fromKey) {
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Delete);
        } else {
            // The request for the menu is queued, because showing the menu does not return until
            // it is closed. The test can then go on to the waiting loop below, where everything
            // runs. The row's rectangle is copied into the lambda while the item is known to
            // exist.
            const QRect row = tree->visualItemRect(tree->currentItem());
            QMetaObject::invokeMethod(tree, [tree, row] { emit tree->customContextMenuRequested(row.center()); },
                                      Qt::QueuedConnection);
        }
        // First the expected answer has been used up, then a box has been recorded. What the
        // question said can be read only after both.
        QTRY_VERIFY(answerer.pending() == 0);
        QTRY_VERIFY(!answerer.seen.isEmpty());
        const SeenModal &question = answerer.seen.last();
        QCOMPARE(question.title, QStringLiteral("Удаление записи"));
        QVERIFY2(question.text.contains(QStringLiteral("Иванова, № 117, 01.03.2025 10:05, «Палата 3»")),
                 qPrintable(question.text));
        if (confirm) {
            // Deleting takes effect after the box has closed, hence the wait. Just the other
            // record may be left, it becomes the current one, and the patient of the deleted
            // record is gone with it.
            QTRY_COMPARE(db->getRecordIds(2147483647, 10), QList<qint64>({older}));
            QCOMPARE(itemId(tree->currentItem()), older);
            QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
            QVERIFY(db->getPatient(newer).isEmpty());
        } else {
            // After cancelling, both records are still stored, listed with the newer id first, and
            // the selection has not moved.
            QCOMPARE(db->getRecordIds(2147483647, 10), QList<qint64>({newer, older}));
            QCOMPARE(itemId(tree->currentItem()), newer);
        }
    }

    // The keys: Ctrl+F to the search, F5 reads the store again, Ctrl+S and
    // Ctrl+P open saving and printing, Delete on the list asks to delete.
    void shortcuts()
    {
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0), QStringLiteral("A"),
                       QString());
        MainWindow w(nullptr, db.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *tree = named<QTreeWidget>(w, "dbTree");
        tree->setFocus();
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(named<QLineEdit>(w, "searchEdit")->hasFocus());

        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 2, 9, 0), QStringLiteral("B"),
                       QString());
        // The record was saved behind the window's back, and the list does not notice by itself.
        // Only the F5 that follows reads the store again and brings the second day.
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTest::keyClick(&w, Qt::Key_F5);
        QCOMPARE(tree->topLevelItemCount(), 2);

        // Delete in a text field edits the text, not the list.
        ModalAnswerer answerer;
        // No answer is queued at this point, so a question box opened by mistake would be recorded
        // in seen and fail the check below.
        QTest::keyClick(named<QLineEdit>(w, "searchEdit"), Qt::Key_Delete);
        QCoreApplication::processEvents();
        QVERIFY(answerer.seen.isEmpty());

        // Answers are used up in the order they are queued: this one for the save dialog, the next
        // for the print dialog and the last for the question about deleting. The keys below must
        // be sent in that same order.
        answerer.expect([](QWidget *m) { QMetaObject::invokeMethod(m, "reject", Qt::QueuedConnection); });
        answerer.expect([](QWidget *m) { QMetaObject::invokeMethod(m, "reject", Qt::QueuedConnection); });
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::Cancel));
        // Each box closed gives the window back before the next key.
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(answerer.seen.size(), 1);
        // Shortcuts reach only the active window, and closing a modal box does not reliably make
        // this one active again, so it is activated and waited for before the next key.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
        QTRY_COMPARE(answerer.seen.size(), 2);
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Delete);
        QTRY_COMPARE(answerer.seen.size(), 3);
        QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Сохранить КТГ как PNG"));
        QVERIFY(answerer.seen.at(1).className.contains("Print"));
        QCOMPARE(answerer.seen.at(2).title, QStringLiteral("Удаление записи"));
        QCOMPARE(db->countRecords(2147483647), 2);
    }

    // At start-up the window and list come first, the newest page on the
    // turn after the first paint; while typing a search the list answers at
    // once and the first match's page follows. Until a page is drawn,
    // nothing can be saved or printed under the selected record's name.
    void pageFollowsTheList()
    {
        const int older = db->saveRecord(syntheticRecordData(120), QByteArray(), 120, localMs(2025, 3, 1, 9, 0),
                                         QStringLiteral("Alpha"), QString());
        const int newer = db->saveRecord(syntheticRecordData(300, 2), QByteArray(), 300,
                                         localMs(2025, 3, 2, 9, 0), QStringLiteral("Beta"), QString());
        // Draws the page a record should have straight from the store, independent of the window,
        // and gives a null image if it cannot be drawn.
        const auto pageOf = [this](int id) {
            CtgDrawer drawer(db->getRecord(id));
            return drawer.draw() ? drawer.image : QImage();
        };
        {
            // Closed before it is shown: the page's thread, waiting for the
            // view's size, is let go.
            MainWindow unshown(nullptr, db.get(), nullptr, MainWindow::FirstPage::AfterFirstPaint);
        }
        MainWindow w(nullptr, db.get(), nullptr, MainWindow::FirstPage::AfterFirstPaint);
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(itemId(tree->currentItem()), newer);
        // Not shown yet, the window already lists and selects the newest record but has no page
        // for it, so saving must be disabled although a record is selected.
        QVERIFY(chartImage(w) != pageOf(newer));
        QVERIFY(!named<QWidget>(w, "btnSavePng")->isEnabled());
        w.show();
        QTRY_COMPARE(chartImage(w), pageOf(newer));
        QVERIFY(named<QWidget>(w, "btnSavePng")->isEnabled());
        // The page on screen, scaled on the page's thread, is the page as
        // the view scales it, to within a shade.
        const QImage onScreen = w.findChild<CtgScrollArea *>()->widget()->grab().toImage().convertToFormat(
            QImage::Format_RGB32);
        const QImage expected = pageOf(newer).scaled(onScreen.size(), Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation);
        // Sums the absolute differences of red, green and blue over all pixels. The sum is 64 bits
        // wide because a large view can exceed what an int holds.
        qint64 difference = 0;
        for (int y = 0; y < onScreen.height(); ++y) {
            for (int x = 0; x < onScreen.width(); ++x) {
                const QRgb a = onScreen.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                              + std::abs(qBlue(a) - qBlue(b));
            }
        }
        // Allows an average of less than 2 out of 255 per colour channel. For 100 by 100 pixels
        // the sum has to stay below 100 * 100 * 3 * 2 = 60000, which leaves room for rounding but
        // not for a shifted or different page.
        QVERIFY(difference < qint64(onScreen.width()) * onScreen.height() * 3 * 2);

        named<QLineEdit>(w, "searchEdit")->setText(QStringLiteral("alpha"));
        // Checked without waiting: the list answers the search within setText itself. The older
        // record's page is still to come, so printing must be off until it has been drawn.
        QCOMPARE(itemId(tree->currentItem()), older);
        QVERIFY(!named<QWidget>(w, "btnPrint")->isEnabled());
        QTRY_COMPARE(chartImage(w), pageOf(older));
        QVERIFY(named<QWidget>(w, "btnPrint")->isEnabled());
    }

    // A record longer than the widest page (9 hours): its page shows the
    // first 9 hours and the status line says so, at start-up and when it is
    // selected again; a page shown whole, or none, takes the notice away.
    void pageOfALongerRecordSaysItIsCut()
    {
        const int whole = db->saveRecord(syntheticRecordData(120), QByteArray(), 120, localMs(2025, 3, 1, 9, 0),
                                         QStringLiteral("Short"), QString());
        // Ten hours, one more than the page can show. It is saved last and so is the record
        // selected at start-up.
        const int cut = db->saveRecord(syntheticRecordData(10 * 3600), QByteArray(), 10 * 3600,
                                       localMs(2025, 3, 2, 9, 0), QStringLiteral("Long"), QString());
        MainWindow w(nullptr, db.get(), nullptr, MainWindow::FirstPage::AfterFirstPaint);
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QCOMPARE(itemId(tree->currentItem()), cut);
        w.show();
        QTRY_VERIFY(named<QWidget>(w, "btnSavePng")->isEnabled());
        // Kept whole, so that selecting the record a second time can be held to exactly the same
        // text and not just its beginning.
        const QString notice = w.statusBar()->currentMessage();
        QVERIFY2(notice.startsWith(QStringLiteral("Запись длиннее 9 часов: на странице показаны только первые 9 часов.")),
                 qPrintable(notice));
        tree->setCurrentItem(tree->topLevelItem(1)->child(0));
        QCOMPARE(itemId(tree->currentItem()), whole);
        // Waits for the two-minute page. The placeholder is 1600 wide, so a width below 1000 can
        // come only from a page that has really been drawn, and not from the moment in between.
        QTRY_VERIFY(chartImage(w).width() < 1000);
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QTRY_COMPARE(w.statusBar()->currentMessage(), notice);
        // A search that finds nothing shows the placeholder: no page, no notice.
        named<QLineEdit>(w, "searchEdit")->setText(QStringLiteral("нет такой записи"));
        QTRY_VERIFY(!named<QWidget>(w, "btnSavePng")->isEnabled());
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
    }

    // Every button that shows only an icon or a sign says what it does.
    void iconButtonsAreNamed()
    {
        MainWindow w(nullptr, db.get());
        for (const char *name : {"btnAppSettings", "btnAbout", "btnSavePng", "btnPrint", "btnDownload",
                                 "btnDeviceConfig"}) {
            auto *button = named<QPushButton>(w, name);
            QVERIFY2(!button->accessibleName().isEmpty(), name);
            QVERIFY2(!button->toolTip().isEmpty(), name);
        }
        // So are the text fields' clear buttons.
        for (const char *name : {"searchEdit", "patientNameEdit", "hospitalNumberEdit", "patientNoteEdit"}) {
            // The clear button inside a text field is an action of that field, found by its object
            // name. A missing one is reported by the field's name before its texts are read.
            auto *clear = named<QLineEdit>(w, name)->findChild<QAction *>(QStringLiteral("clearAction"));
            QVERIFY2(clear, name);
            QVERIFY2(!clear->text().isEmpty() && !clear->toolTip().isEmpty(), name);
        }
    }

    // A stored download is offered for its patient without a box: its
    // fields stand out and take the typing.
    void downloadOffersThePatientFields()
    {
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("before"), QString());
        MainWindow w(nullptr, db.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Leaves the list empty on purpose. The new record does not match this text either, so the
        // window has to clear the search to be able to select and show it.
        named<QLineEdit>(w, "searchEdit")->setText(QStringLiteral("nothing like it"));
        int outDbId = 0;
        // Calls the handler from another thread, as a download does. The lambda holds references
        // to the window and outDbId, so the thread must be finished before they go out of scope.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            w.onRecordDownloaded(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 2, 15, 30),
                                 QStringLiteral("Палата 2"), QStringLiteral("QVX70FF"), &outDbId);
        }));
        worker->start();
        // While this waits, the window's event loop stands still. The handler must therefore store
        // the record without needing an answer from this thread; listing and selecting it happen
        // afterwards, once events run again in the wait below.
        QVERIFY(worker->wait(60000));
        QVERIFY(outDbId > 0);
        auto *name = named<QLineEdit>(w, "patientNameEdit");
        QTRY_VERIFY(name->hasFocus());
        QCOMPARE(itemId(named<QTreeWidget>(w, "dbTree")->currentItem()), outDbId);
        // A dynamic property marks the fields while the offer lasts. The background colour checked
        // further down is its visible effect, so the mark and the look are tested separately.
        QVERIFY(name->property("fresh").toBool());
        QVERIFY(!named<QWidget>(w, "patientHintLabel")->isHidden());
        QVERIFY(named<QLineEdit>(w, "searchEdit")->text().isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // Inside the frame, right of any text: the field's own background.
        const auto background = [name] {
            return name->grab().toImage().pixelColor(name->width() - 8, name->height() / 2);
        };
        QCOMPARE(background(), QColor(0xFF, 0xF4, 0xC7));
        // Another record: the offer is over and the fields look as before.
        auto *tree = named<QTreeWidget>(w, "dbTree");
        // Looks downwards for another record. Day headings carry no id under Qt::UserRole and are
        // passed over, and the walk ends with null if nothing follows.
        QTreeWidgetItem *other = tree->itemBelow(tree->currentItem());
        while (other && !other->data(0, Qt::UserRole).isValid())
            other = tree->itemBelow(other);
        QVERIFY(other);
        tree->setCurrentItem(other);
        QVERIFY(!name->property("fresh").toBool());
        QVERIFY(background() != QColor(0xFF, 0xF4, 0xC7));
        QVERIFY(named<QWidget>(w, "patientHintLabel")->isHidden());
    }

    void downloadedRecordIsStoredOnTheWorkerThread()
    {
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("before"), QString());
        MainWindow w(nullptr, db.get());
        const QByteArray data = syntheticRecordData(300);
        int outDbId = 0;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            w.onRecordDownloaded(data, QByteArray(), 300, localMs(2025, 3, 2, 15, 30),
                                 QStringLiteral("Палата 2"), QStringLiteral("QVX70FF"), &outDbId);
        }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY(outDbId > 0);
        // The record is read back as soon as the thread has ended and before any event is handled,
        // which shows that storing is finished when the handler returns and does not wait for the
        // window.
        const RecordInfo info = db->getRecordInfo(outDbId);
        QCOMPARE(info.duration, 300);
        QCOMPARE(info.label, QStringLiteral("Палата 2"));
        QCOMPARE(info.deviceId, QStringLiteral("QVX70FF"));
        QCOMPARE(info.recordStartTick, localMs(2025, 3, 2, 15, 30));
        QCOMPARE(db->getRecordData(outDbId).recordData, data);

        auto *tree = named<QTreeWidget>(w, "dbTree");
        // The list catches up through the event loop. Selecting the new record draws its page as
        // well, so the wait is longer than usual.
        QTRY_COMPARE_WITH_TIMEOUT(itemId(tree->currentItem()), outDbId, 30000);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("02.03.2025"));
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("15:30   5.0 min   Палата 2"));
    }

    void storingHandlerWithoutStoreLeavesTheIdAlone()
    {
        MainWindow w(nullptr, nullptr);
        // An arbitrary value to recognise. Without a store the handler must not write to the id at
        // all, unlike a store that refuses the record, where the id is set to 0.
        int outDbId = 12345;
        w.onRecordDownloaded(QByteArray("x"), QByteArray(), 1, 1, QString(), QString(), &outDbId);
        QCOMPARE(outDbId, 12345);
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 0);
        QVERIFY(!named<QWidget>(w, "btnSavePng")->isEnabled());
    }

    void clearFromTheSettingsDialog()
    {
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        MainWindow w(nullptr, db.get());
        QVERIFY(named<QWidget>(w, "btnSavePng")->isEnabled());

        ModalAnswerer answerer;
        // Answers the settings dialog. The clear button is found by its text, and stays null if
        // there is none, in which case the dialog is just closed and the count of boxes fails.
        answerer.expect([](QWidget *modal) {
            auto *dialog = qobject_cast<AppSettingsDialog *>(modal);
            QPushButton *clear = nullptr;
            for (QPushButton *b : modal->findChildren<QPushButton *>())
                clear = b->text() == QStringLiteral("Очистка") ? b : clear;
            // Runs after this handler has returned. The click opens the confirmation box and does
            // not come back until the second answer has pressed Yes; only then is the settings
            // dialog closed. With the dialog as context, the timer is dropped if the dialog goes
            // first.
            QTimer::singleShot(0, modal, [dialog, clear] {
                if (clear)
                    clear->click();
                if (dialog)
                    dialog->reject();
            });
        });
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::Yes));
        // Returns when both boxes are closed, so the checks below need no waiting.
        named<QPushButton>(w, "btnAppSettings")->click();

        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Настройки"));
        QCOMPARE(answerer.seen.at(1).title, QStringLiteral("Очистка базы данных"));
        QVERIFY(db->getRecordIds(2147483647, 10).isEmpty());
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 0);
        QVERIFY(!named<QWidget>(w, "emptyDbLabel")->isHidden());
        QVERIFY(isPlaceholder(chartImage(w)));
        QVERIFY(!named<QWidget>(w, "btnSavePng")->isEnabled());
        QVERIFY(!named<QWidget>(w, "btnPrint")->isEnabled());
    }

    void suggestedFileName_data()
    {
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("label") << true << QStringLiteral("Bed 3") << QStringLiteral("QVX1")
                               << QStringLiteral("Ctg250301_1405_Bed 3.png");
        // Without a label the device id stands in, in braces and in the case it was stored in. The
        // list shows the same id in lower case.
        QTest::newRow("empty label uses device id as stored")
            << true << QString() << QStringLiteral("QVX70AbC") << QStringLiteral("Ctg250301_1405_{QVX70AbC}.png");
        // A label made of spaces counts as a label here, although the list treats it as blank and
        // shows the device id instead.
        QTest::newRow("blank label kept") << true << QStringLiteral("  ") << QStringLiteral("QVX1")
                                          << QStringLiteral("Ctg250301_1405_  .png");
        QTest::newRow("Cyrillic and spaces kept") << true << QStringLiteral(" Палата 2 ") << QString()
                                                  << QStringLiteral("Ctg250301_1405_ Палата 2 .png");
        QTest::newRow("no record selected") << false << QStringLiteral("Bed 3") << QString()
                                            << QStringLiteral("Ctg250301_1405.png");
        // Only the separators are replaced, with an underscore for each slash: ../../etc/x becomes
        // .._.._etc_x. The dots can stay, since without a slash they no longer name a parent
        // folder.
        QTest::newRow("slashes cannot leave the folder")
            << true << QStringLiteral("../../etc/x") << QString() << QStringLiteral("Ctg250301_1405_.._.._etc_x.png");
        QTest::newRow("backslashes too") << true << QStringLiteral("a\\b") << QString()
                                         << QStringLiteral("Ctg250301_1405_a_b.png");
        QTest::newRow("device id with a slash") << true << QString() << QStringLiteral("QVX/1")
                                                << QStringLiteral("Ctg250301_1405_{QVX_1}.png");
        // Nothing of a hostile label reaches the name but plain characters.
        QTest::newRow("controls and direction overrides dropped")
            << true << QString::fromUtf8("../\n\x1b[31m\u202Egnp.exe\u2066\u2069\r\t") << QString()
            << QStringLiteral("Ctg250301_1405_.._[31mgnp.exe.png");
    }

    void suggestedFileName()
    {
        QFETCH(bool, hasRecord);
        QFETCH(QString, label);
        QFETCH(QString, deviceId);
        QFETCH(QString, expected);
        RecordInfo info;
        info.label = label;
        info.deviceId = deviceId;
        // Fixed instead of read from the clock, so the whole name can be compared. 1 March 2025,
        // 14:05:59 gives 250301_1405; the seconds are cut off and not rounded up.
        const QDateTime now(QDate(2025, 3, 1), QTime(14, 5, 59));
        // A null record means none is selected, and the name then ends after the time whatever the
        // row's label says.
        QCOMPARE(suggestedPngFileName(now, hasRecord ? &info : nullptr), expected);
    }

    void savePngWritesTheUnscaledPage()
    {
        db->saveRecord(syntheticRecordData(300), QByteArray(), 300, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("Bed 3/4"), QString());
        MainWindow w(nullptr, db.get());
        const QImage page = chartImage(w);
        QVERIFY(!isPlaceholder(page));

        // Chosen without an extension: PNG data all the same.
        const QString target = pathInTemp(QStringLiteral("saved-page"));
        QString suggested;
        ModalAnswerer answerer;
        answerer.expect(answerSaveDialog(&suggested, target));
        named<QPushButton>(w, "btnSavePng")->click();

        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Сохранить КТГ как PNG"));
        // The window takes the time of the click, which the test cannot know, so digits are
        // matched by pattern. The slash of Bed 3/4 must have become an underscore.
        QVERIFY2(QRegularExpression(QStringLiteral("^Ctg\\d{6}_\\d{4}_Bed 3_4\\.png$")).match(suggested).hasMatch(),
                 qPrintable(suggested));
        // The target has no extension to go by, so the format reported here comes from the file's
        // content.
        QImageReader reader(target);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage written = reader.read();
        QCOMPARE(written.size(), page.size());
        // The page's own 150 dpi, so the file prints at the page's scale.
        QCOMPARE(written.dotsPerMeterX(), 5906);
        // PNG stores the resolution in whole dots per metre: 150 / 0.0254 is 5905.5, which is
        // rounded to 5906.
        QCOMPARE(written.dotsPerMeterY(), 5906);
    }

    void saveAsPdfOrEdfBesideSaveAsPng_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("PDF, one page") << "actionSavePdf" << "Сохранить КТГ как PDF" << "pdf" << QByteArray("%PDF");
        QTest::newRow("PDF at paper scale") << "actionSavePaperPdf" << "Сохранить КТГ как PDF" << "pdf"
                                            << QByteArray("%PDF");
        // An EDF file starts with its version, a 0 padded to eight characters, followed by the
        // patient field. EDF+ writes an X there for each part that is unknown, and no patient is
        // entered for this record.
        QTest::newRow("EDF+") << "actionSaveEdf" << "Сохранить КТГ как EDF" << "edf" << QByteArray("0       X X X X");
    }

    void saveAsPdfOrEdfBesideSaveAsPng()
    {
        QFETCH(QString, action);
        QFETCH(QString, caption);
        QFETCH(QString, extension);
        QFETCH(QByteArray, start);
        db->saveRecord(syntheticRecordData(1800), QByteArray(), 1800, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("Bed 3"), QString());
        MainWindow w(nullptr, db.get());
        QVERIFY(!isPlaceholder(chartImage(w)));
        QVERIFY(named<QPushButton>(w, "btnSaveAs")->isEnabled());
        const QString target = pathInTemp(QStringLiteral("saved.") + extension);
        // The two PDF rows write to the same name. Without removing the file, the second row could
        // pass on what the first one left.
        QFile::remove(target);
        QString suggested;
        ModalAnswerer answerer;
        answerer.expect(answerSaveDialog(&suggested, target));
        // The action is triggered directly, without opening the button's menu, so no popup has to
        // be answered before the save dialog.
        auto *trigger = w.findChild<QAction *>(action);
        QVERIFY(trigger);
        trigger->trigger();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, caption);
        QVERIFY2(suggested.endsWith(QStringLiteral("_Bed 3.") + extension), qPrintable(suggested));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith(start));
        // Nothing left beside it.
        QCOMPARE(QDir(QFileInfo(target).path()).entryList({QStringLiteral(".saved*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    void saveWithoutSelectedRecordSuggestsDateOnly()
    {
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        MainWindow w(nullptr, db.get());
        // Takes away the selection but not the current item, so the page stays on screen and can
        // still be saved. The suggested name follows the selection and therefore ends after the
        // time. The empty target then cancels the dialog.
        named<QTreeWidget>(w, "dbTree")->clearSelection();
        QString suggested;
        ModalAnswerer answerer;
        answerer.expect(answerSaveDialog(&suggested, QString()));
        named<QPushButton>(w, "btnSavePng")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Ctg\\d{6}_\\d{4}\\.png$")).match(suggested).hasMatch(),
                 qPrintable(suggested));
    }

    void failedSaveWarns_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("folder missing") << false;
        // The image's last bytes go out only when the file is flushed and
        // closed; the earlier file of that name must survive too.
        QTest::newRow("disk full near the end") << true;
    }

    void failedSaveWarns()
    {
        QFETCH(bool, diskFull);
        // Long enough for an image well past the writer's own buffer.
        const int seconds = diskFull ? 1800 : 60;
        db->saveRecord(syntheticRecordData(seconds), QByteArray(), seconds, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        MainWindow w(nullptr, db.get());
        const QString target = pathInTemp(diskFull ? QStringLiteral("full/page.png") : QStringLiteral("missing-folder/page.png"));
        const QByteArray earlier("an earlier file");
        rlimit previousLimit{};
        if (diskFull) {
            // An earlier file with known content is put in place, to show later that a failed save
            // has not touched it.
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
            file.close();
            // Encodes the same page in memory to learn how large the file will be. The limit below
            // is derived from that size, so it cuts off the end of the file whatever the page
            // looks like.
            QBuffer encoded;
            QVERIFY(encoded.open(QIODevice::WriteOnly) && chartImage(w).save(&encoded, "PNG"));
            QVERIFY2(encoded.size() > 40000, qPrintable(QString::number(encoded.size())));
            // Only the soft limit, so it can be lifted again.
            ::signal(SIGXFSZ, SIG_IGN);
            // Ignoring SIGXFSZ matters: by default the signal ends the process when a file
            // outgrows the limit, whereas now the write just fails with an error, much as on a
            // full disk. The old limit is kept so it can be restored.
            QVERIFY(::getrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
            // A hundred bytes short of the whole file: with an encoded size of 50000 the limit is
            // 49900. Nearly everything can be written and the failure comes at the very end.
            const rlimit limit{rlim_t(encoded.size() - 100), previousLimit.rlim_max};
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }
        QString suggested;
        ModalAnswerer answerer;
        const auto answerSave = answerSaveDialog(&suggested, target);
        answerer.expect([&](QWidget *modal) {
            // As if the user had confirmed replacing the earlier file.
            if (auto *dialog = qobject_cast<QFileDialog *>(modal))
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
            answerSave(modal);
        });
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::Ok));
        named<QPushButton>(w, "btnSavePng")->click();
        if (diskFull) {
            // The limit holds for the whole process, including the tests that follow, so it is
            // lifted straight after the click and before any check on the saved file can leave the
            // function.
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), earlier);
            // The earlier file must be the only one in the folder, hidden ones included, so a
            // partly written file may not be left behind.
            QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"page.png"});
        }
        // The save dialog and then the warning. A save that failed silently would leave the count
        // at one.
        QCOMPARE(answerer.seen.size(), 2);
        const auto &box = answerer.seen.last();
        QCOMPARE(box.className, QStringLiteral("QMessageBox"));
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.text, QStringLiteral("Не удалось сохранить PNG-файл."));
    }

    void printAsksForALandscapePrinter()
    {
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        MainWindow w(nullptr, db.get());
        // Both results start out as values that fail the checks, so a dialog that is not a
        // QPrintDialog, or none at all, cannot pass.
        QPageLayout::Orientation orientation = QPageLayout::Portrait;
        bool fullResolution = false;
        ModalAnswerer answerer;
        answerer.expect([&](QWidget *modal) {
            if (auto *dialog = qobject_cast<QPrintDialog *>(modal)) {
                orientation = dialog->printer()->pageLayout().orientation();
                fullResolution = dialog->printer()->resolution() >= 300;
            }
            // Closes whatever came up without accepting it, so nothing is sent to a printer.
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        });
        named<QPushButton>(w, "btnPrint")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(orientation, QPageLayout::Landscape);
        QVERIFY(fullResolution);
    }

    // Ids past 2^31 - 1 are listed as they are; a store whose ids reached
    // the last one a download can be given takes no record: the download is
    // refused before the monitor is touched, and a record arriving anyway
    // is not stored, so the monitor keeps it (no positive id, no erase).
    void idsPast32BitsAndTheLastId()
    {
        bool ok = false;
        // Written with explicit ids, since saving could not reach them. 4294967298 is 2^32 + 2 and
        // would turn into 2 if cut to 32 bits, the id of another record here. All three have the
        // same receive time and so share one day.
        sqlite3(db->databasePath(),
                "INSERT INTO records (id, receiveTick, auxInfoJson) VALUES (2, 1, '{\"label\":\"two\"}'), "
                "(2147483647, 1, '{\"label\":\"max\"}'), (4294967298, 1, '{\"label\":\"far\"}');",
                &ok);
        QVERIFY(ok);
        {
            MainWindow w(nullptr, db.get());
            auto *tree = named<QTreeWidget>(w, "dbTree");
            QCOMPARE(tree->topLevelItemCount(), 1);
            QTreeWidgetItem *day = tree->topLevelItem(0);
            QCOMPARE(day->childCount(), 3);
            // Read as 64-bit numbers directly from the item, because an int could not hold the
            // first id.
            QCOMPARE(day->child(0)->data(0, Qt::UserRole).toLongLong(), 4294967298LL);
            QVERIFY(day->child(0)->text(0).endsWith("far"));
            QCOMPARE(day->child(1)->data(0, Qt::UserRole).toLongLong(), 2147483647LL);
            QCOMPARE(day->child(2)->data(0, Qt::UserRole).toLongLong(), 2LL);
            QVERIFY(!w.storeRefusal().isEmpty());

            int outDbId = 12345;
            w.onRecordDownloaded(syntheticRecordData(60), QByteArray("hdr"), 60, 1, QStringLiteral("new"),
                                 QStringLiteral("D"), &outDbId);
            // Set to 0, which is not a positive id: the caller learns that nothing was stored. The
            // count read outside the window confirms that the three records are still alone.
            QCOMPARE(outDbId, 0);
            QCOMPARE(sqlite3(db->databasePath(), "SELECT count(*) FROM records;"), QStringLiteral("3"));
        }
        // The shared store starts its ids afresh for the tests after this one.
        sqlite3(db->databasePath(), "DELETE FROM records; DELETE FROM sqlite_sequence;", &ok);
        QVERIFY(ok);
        MainWindow w(nullptr, db.get());
        // SQLite remembers the highest id given out in sqlite_sequence even after the rows are
        // deleted. With that entry removed too, a new window on the same store accepts records
        // again.
        QVERIFY(w.storeRefusal().isEmpty());
    }

    // A damaged page of the store: the list shows what it can read and says
    // how many records it could not, above the list.
    void unreadableRecordsAreCounted()
    {
        bool ok = false;
        // 300 records with labels of 1000 characters make some 300 KB of list data. Spread over
        // pages of 64 KB it needs several, so one can be damaged while the others can still be
        // read.
        sqlite3(db->databasePath(),
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                "INSERT INTO records (id, receiveTick, auxInfoJson) SELECT i, 1, "
                "'{\"label\":\"' || printf('%.1000c', 'x') || '\"}' FROM n;",
                &ok);
        QVERIFY(ok);
        {
            // The comparison case: with the file intact the label is hidden, so what shows later
            // is due to the damage.
            MainWindow w(nullptr, db.get());
            QVERIFY(named<QLabel>(w, "unreadableRecordsLabel")->isHidden());
        }
        const QString path = db->databasePath();
        // dbstat tells which page of the file belongs to what. The first leaf page of records_list
        // is taken, and it must not be page 1, which holds the header of the whole database.
        const int page = sqlite3(path, "SELECT min(pageno) FROM dbstat WHERE name = 'records_list' AND pagetype = 'leaf';",
                                 &ok).toInt();
        QVERIFY(ok && page > 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray whole = file.readAll();
        // Pages are numbered from 1 and are 65536 bytes long, so page 5 starts at 4 * 65536 =
        // 262144. The write that follows covers exactly that one page.
        QVERIFY(file.seek(qint64(page - 1) * 65536));
        file.write(QByteArray(65536, char(0x5a)));
        file.close();
        QVERIFY(db->open(false));   // no page of the old file kept in memory
        // The results are carried out of the window's block and checked only after the file has
        // been restored. A check that failed earlier would leave the test at once and hand the
        // damaged store to the next one.
        int listed = 0;
        QString notice;
        bool shown = false;
        {
            MainWindow w(nullptr, db.get());
            auto *tree = named<QTreeWidget>(w, "dbTree");
            for (int d = 0; d < tree->topLevelItemCount(); ++d)
                listed += tree->topLevelItem(d)->childCount();
            auto *label = named<QLabel>(w, "unreadableRecordsLabel");
            notice = label->text();
            shown = !label->isHidden();
        }
        // Opening for writing only empties the file, and the bytes read earlier then put it back
        // whole. Reopening the store afterwards drops what it has read from the damaged file.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(whole);
        file.close();
        QVERIFY(db->open(false));
        // Both ends matter: some records must be lost for the notice to mean anything, and some
        // must be listed to show that one bad page does not cost the whole list.
        QVERIFY2(listed > 0 && listed < 300, qPrintable(QString::number(listed)));
        QVERIFY(shown);
        // What is listed and what is reported have to add up to 300. With 240 rows in the list,
        // the notice must name 60.
        QVERIFY2(notice.startsWith(QStringLiteral("Не удалось прочитать записей из базы: %1.").arg(300 - listed)),
                 qPrintable(notice));
    }

private:
    // Owned here and lent to the windows as a plain pointer. They are local to the tests, so the
    // store outlives them.
    std::unique_ptr<RecordDb> db;
};

BRIVANE_WINDOW_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
