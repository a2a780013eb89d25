// Saving the shown page as PNG and printing it. Both use the chart view's
// unscaled page and never render the record again.
#include "mainwindow.h"

#include "ctgdrawer.h"
#include "ctgscrollarea.h"
#include "pageprint.h"
#include "paperprint.h"
#include "pngfilename.h"
#include "recorddb.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

void MainWindow::onSavePngClicked()
{
    const QImage page = chartView->image();
    if (!recordPageShown || page.isNull())
        return;

    RecordInfo info;
    const RecordInfo *record = nullptr;
    const QList<QTreeWidgetItem *> selected = dbTree->selectedItems();
    if (db && !selected.isEmpty()) {
        const QVariant idData = selected.first()->data(0, Qt::UserRole);
        if (idData.isValid()) {
            info = db->getRecordInfo(idData.toLongLong());
            record = &info;
        }
    }
    const QString suggested = suggestedPngFileName(QDateTime::currentDateTime(), record);

    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить КТГ как PNG"), suggested,
        QStringLiteral("PNG Images (*.png)"));
    if (path.isEmpty())
        return;
    // Written aside and put in place only when whole: a full disk or a home
    // folder lost on the network is reported and leaves an earlier file as it
    // was, where a plain save can answer success over a cut-off image. The
    // last buffered bytes are flushed here, where a failure shows: the save
    // itself does not look, and commit misses a failure of its own flush.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !page.save(&file, "PNG") || !file.flush() || !file.commit()) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить PNG-файл."), QMessageBox::Ok);
    }
}

void MainWindow::onPrintClicked()
{
    const QImage page = chartView->image();
    if (!recordPageShown || page.isNull())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);

    // Paper scale needs the record's minutes and identity, so it is offered
    // for a selected record only.
    qint64 recordId = 0;
    const QList<QTreeWidgetItem *> selected = dbTree->selectedItems();
    if (db && !selected.isEmpty())
        recordId = selected.first()->data(0, Qt::UserRole).toLongLong();
    auto *scaleTab = new QWidget(&dialog);
    scaleTab->setWindowTitle(QStringLiteral("Масштаб"));
    auto *paperScale = new QCheckBox(
        QStringLiteral("В масштабе бумаги: 1 см сетки — 1 см на листе, на стольких листах, "
                       "сколько нужно записи"),
        scaleTab);
    paperScale->setEnabled(recordId > 0);
    auto *scaleLayout = new QVBoxLayout(scaleTab);
    scaleLayout->addWidget(paperScale);
    scaleLayout->addStretch();
    dialog.setOptionTabs({scaleTab});

    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!paperScale->isChecked()) {
        printPageImage(printer, page);
        return;
    }
    // The page drawn again with the identity it is printed with.
    CtgDrawer drawer(recordId, db);
    if (drawer.draw())
        printPaperScale(printer, drawer);
}
