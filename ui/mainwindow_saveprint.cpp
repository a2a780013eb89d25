// Saving the shown page as PNG and printing it. Both use the chart view's
// unscaled page and never render the record again.
#include "mainwindow.h"

#include "ctgscrollarea.h"
#include "pageprint.h"
#include "pngfilename.h"
#include "recorddb.h"

#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QTreeWidget>

void MainWindow::onSavePngClicked()
{
    const QImage page = chartView->image();
    if (page.isNull())
        return;

    RecordInfo info;
    const RecordInfo *record = nullptr;
    const QList<QTreeWidgetItem *> selected = dbTree->selectedItems();
    if (db && !selected.isEmpty()) {
        const QVariant idData = selected.first()->data(0, Qt::UserRole);
        if (idData.isValid()) {
            info = db->getRecordInfo(idData.toInt());
            record = &info;
        }
    }
    const QString suggested = suggestedPngFileName(QDateTime::currentDateTime(), record);

    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить КТГ как PNG"), suggested,
        QStringLiteral("PNG Images (*.png)"));
    if (path.isEmpty())
        return;
    if (!page.save(path, "PNG")) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить PNG-файл."), QMessageBox::Ok);
    }
}

void MainWindow::onPrintClicked()
{
    const QImage page = chartView->image();
    if (page.isNull())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printPageImage(printer, page);
}
