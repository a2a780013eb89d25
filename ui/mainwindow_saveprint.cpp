// Saving the shown page as PNG or PDF, the record as EDF+, and printing.
// PNG, the one-page PDF and printing use the chart view's unscaled page and
// never render the record again; paper scale and EDF+ read the record.
#include "mainwindow.h"

#include "ctgdrawer.h"
#include "ctgscrollarea.h"
#include "edfexport.h"
#include "pagepng.h"
#include "pageprint.h"
#include "paperprint.h"
#include "pngfilename.h"
#include "recorddb.h"
#include "replacingfile.h"

#include <QCheckBox>
#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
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
    if (!file.open(QIODevice::WriteOnly) || !writePagePng(file, page) || !file.flush() || !file.commit()) {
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
    CtgDrawer drawer(db && recordId > 0 ? db->getRecord(recordId) : StoredRecord());
    if (drawer.draw())
        printPaperScale(printer, drawer);
}

qint64 MainWindow::selectedRecordId() const
{
    const QList<QTreeWidgetItem *> selected = dbTree->selectedItems();
    if (selected.isEmpty())
        return 0;
    return selected.first()->data(0, Qt::UserRole).toLongLong();
}

QString MainWindow::askSavePath(const QString &caption, const QString &extension, const QString &filter)
{
    RecordInfo info;
    const RecordInfo *record = nullptr;
    const qint64 id = selectedRecordId();
    if (db && id > 0) {
        info = db->getRecordInfo(id);
        record = &info;
    }
    // The name offered for a PNG, with this format's extension.
    QString suggested = suggestedPngFileName(QDateTime::currentDateTime(), record);
    if (suggested.endsWith(QLatin1String(".png")))
        suggested.chop(4);
    return QFileDialog::getSaveFileName(this, caption, suggested + extension, filter);
}

namespace {

const char *const KeptText =
    " Запись в программе не изменилась; прежний файл с этим именем, если он был, остался как был. "
    "Проверьте, что в выбранной папке есть свободное место и право на запись, и сохраните снова.";
// A record the store could not hand over: nothing was changed or written.
const char *const UnreadText =
    " Запись осталась в базе без изменений. Нажмите F5, выберите запись и сохраните снова; если ошибка "
    "повторится, сделайте копию файла базы и обратитесь в службу поддержки.";

} // namespace

void MainWindow::onSavePdfClicked()
{
    savePdf(false);
}

void MainWindow::onSavePaperPdfClicked()
{
    savePdf(true);
}

void MainWindow::savePdf(bool paperScale)
{
    const QImage page = chartView->image();
    const qint64 recordId = selectedRecordId();
    if (!recordPageShown || page.isNull() || (paperScale && (!db || recordId <= 0)))
        return;
    const QString path = askSavePath(QStringLiteral("Сохранить КТГ как PDF"), QStringLiteral(".pdf"),
                                     QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    // One page from the shown image; paper scale from the page drawn again
    // with the identity it is printed with.
    CtgDrawer drawer(paperScale ? db->getRecord(recordId) : StoredRecord());
    if (paperScale) {
        if (!drawer.draw()) {
            QMessageBox::warning(this, QStringLiteral("Ошибка"),
                                 QStringLiteral("Не удалось прочитать запись из хранилища, PDF-файл не сохранён.")
                                     + QString::fromUtf8(UnreadText),
                                 QMessageBox::Ok);
            return;
        }
    } else {
        drawer.image = page;
    }
    QString error;
    const bool saved = ReplacingFile::write(
        path,
        [&](const QString &temporaryPath) {
            return writePagePdf(temporaryPath, QFileInfo(path).completeBaseName(), drawer, paperScale);
        },
        ReplacingFile::endsAsPdf, &error);
    if (!saved) {
        qWarning() << "MainWindow: saving the page as PDF failed:" << path << error;
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить PDF-файл.") + QString::fromUtf8(KeptText),
                             QMessageBox::Ok);
    }
}

void MainWindow::onSaveEdfClicked()
{
    const qint64 recordId = selectedRecordId();
    if (!recordPageShown || !db || recordId <= 0)
        return;
    const QString path = askSavePath(QStringLiteral("Сохранить КТГ как EDF"), QStringLiteral(".edf"),
                                     QStringLiteral("EDF+ (*.edf)"));
    if (path.isEmpty())
        return;
    const RecordInfo info = db->getRecordInfo(recordId);
    const RecordBlobs blobs = db->getRecordData(recordId);
    if (blobs.recordData.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось прочитать запись из хранилища, EDF-файл не сохранён.")
                                     + QString::fromUtf8(UnreadText),
                             QMessageBox::Ok);
        return;
    }
    QString error;
    QString edfError;
    const bool saved = ReplacingFile::write(
        path,
        [&](const QString &temporaryPath) { return writeEdfRecord(temporaryPath, info, blobs, &edfError); },
        ReplacingFile::isWholeEdf, &error);
    if (!saved) {
        qWarning() << "MainWindow: saving record" << recordId << "as EDF+ failed:" << path
                   << (edfError.isEmpty() ? error : edfError);
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить EDF-файл.") + QString::fromUtf8(KeptText),
                             QMessageBox::Ok);
    }
}
