// The page in the window as a reader moves through it: the wheel scrolls a
// long record sideways, and another record opens at its start.
#include "mainwindow.h"

#include "ctgscrollarea.h"
#include "windowfixture.h"
#include "recorddb.h"
#include "testenv.h"
#include "uifixtures.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QWheelEvent>

#include <memory>

namespace {

// Sends one wheel event to the middle of target. Angle deltas count eighths of a degree, so 120 is
// one notch of an ordinary mouse. sendEvent() runs the handlers before it returns, which lets a
// caller read the scroll bar at once.
void turnWheel(QWidget *target, QPoint angleDelta)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at.toPoint()), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

// Asks the pdfinfo program and takes the number after "Pages:". A program that cannot start, runs
// past 60 seconds or prints no such line gives -1, so a test then fails on the page count.
int pdfPageCount(const QString &path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(60000))
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                          .match(QString::fromUtf8(info.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class TestChartPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        db = openTestStore();
        QVERIFY(db);
    }

    void wheelScrollsAndAnotherRecordOpensAtItsStart()
    {
        db->clear();
        // Both records start on the same day, at 9:00 for 40 minutes and at 11:00 for 30, so the
        // tree gets one day item with two children.
        db->saveRecord(syntheticRecordData(40 * 60), QByteArray(), 40 * 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        db->saveRecord(syntheticRecordData(30 * 60), QByteArray(), 30 * 60, localMs(2025, 3, 1, 11, 0),
                       QStringLiteral("B"), QString());
        MainWindow w(nullptr, db.get());
        w.resize(1000, 600);
        w.show();
        auto *view = w.findChild<CtgScrollArea *>();
        QScrollBar *bar = view->horizontalScrollBar();
        // The range is known only once the window is laid out. A maximum of 0 would leave nothing
        // to scroll.
        QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);

        // A purely vertical turn must move the horizontal bar.
        turnWheel(view->viewport(), QPoint(0, -120));
        QVERIFY(bar->value() > 0);
        const int afterOneTurn = bar->value();
        turnWheel(view->viewport(), QPoint(0, -120));
        QVERIFY(bar->value() > afterOneTurn);

        // From the far end, the 0 expected below can only come from opening the other record.
        bar->setValue(bar->maximum());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QTreeWidgetItem *day = tree->topLevelItem(0);
        QCOMPARE(day->childCount(), 2);
        tree->setCurrentItem(day->child(1));
        // The new record must also be wider than the view, since an empty range would force the
        // value to 0 by itself.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
    }

    void printOnPaperScale_data()
    {
        QTest::addColumn<bool>("paperScale");
        QTest::addColumn<int>("pages");
        QTest::newRow("one page, scaled to fit") << false << 1;
        // 40 minutes: 27 on the first landscape sheet, 13 on the second.
        QTest::newRow("paper scale") << true << 2;
    }

    // The print dialog offers paper scale on a tab of its own.
    void printOnPaperScale()
    {
        QFETCH(bool, paperScale);
        QFETCH(int, pages);
        db->clear();
        db->saveRecord(syntheticRecordData(40 * 60), QByteArray(), 40 * 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        MainWindow w(nullptr, db.get());
        w.show();
        const QString path = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("printed.pdf"));
        // A file left by an earlier row would satisfy the existence check below.
        QFile::remove(path);
        bool offered = false;
        ModalAnswerer answerer;
        answerer.expect([&](QWidget *modal) {
            auto *dialog = qobject_cast<QPrintDialog *>(modal);
            QCheckBox *option = nullptr;
            for (QCheckBox *box : modal->findChildren<QCheckBox *>())
                option = box->text().startsWith(QStringLiteral("В масштабе бумаги")) ? box : option;
            // Only noted here: a QVERIFY inside the handler would leave the handler, not the test.
            offered = option && option->isEnabled();
            if (option)
                option->setChecked(paperScale);
            // The dialog's own destination: a PDF file.
            if (auto *file = modal->findChild<QLineEdit *>(QStringLiteral("filename")))
                file->setText(path);
            dialog->printer()->setOutputFileName(path);
            // Queued, so the dialog closes after this handler has returned to the dialog's event
            // loop.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        named<QPushButton>(w, "btnPrint")->click();
        // Exactly one modal window also means that no message box followed the print dialog.
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY(offered);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(pdfPageCount(path), pages);
    }

private:
    // Opened once for the whole class; each test clears it before saving its own records.
    std::unique_ptr<RecordDb> db;
};

BRIVANE_WINDOW_TEST_MAIN(TestChartPage)
#include "tst_chartpage.moc"
