// The archive side of the main window: finding records, the patient of the
// selected record, deleting one record, the keyboard shortcuts and the
// "О программе" box.
#include "mainwindow.h"

#include "firstpagedrawer.h"
#include "localclock.h"
#include "recorddb.h"
#include "singlelinetext.h"

#include <QSysInfo>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtDebug>

#include <utility>

#ifndef BRIVANE_VERSION
// Used only when the build defines no version itself. A definition from the build must be a quoted
// string literal, because onAboutClicked wraps it in QStringLiteral.
#define BRIVANE_VERSION "unknown"
#endif

namespace {

// Builds one input of the patient panel. The placeholder vanishes as soon as text is typed, so the
// same words also serve as tooltip and accessible name. The length limit is set here, before any
// patient is shown in the field.
QLineEdit *patientField(const char *name, const QString &placeholder, int maxLength, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setMaxLength(maxLength);
    return edit;
}

// Names a record in the delete dialogs, as patient, time and device joined by commas. A missing
// patient or time gets a phrase of its own, while a missing name is left out. With no patient,
// tick 0, a blank label and device id "A1" the result is "пациентка не указана, время неизвестно,
// «A1»".
QString recordTitle(const RecordInfo &info)
{
    const qint64 tick = RecordFinder::referenceTick(info);
    const LocalClock::DayTime when = LocalClock().at(tick);
    QStringList parts;
    const QString who = info.patient.shortText();
    parts << (who.isEmpty() ? QStringLiteral("пациентка не указана") : singleLineText(who));
    // Ticks below 1 mean the time is unknown; `when` is computed for them too but not used.
    parts << (tick >= 1 ? when.date.toString(QStringLiteral("dd.MM.yyyy")) + QLatin1Char(' ')
                              + when.time.toString(QStringLiteral("HH:mm"))
                        : QStringLiteral("время неизвестно"));
    const QString name = info.label.trimmed().isEmpty() ? info.deviceId : info.label;
    if (!name.trimmed().isEmpty())
        parts << QStringLiteral("«%1»").arg(singleLineText(name));
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Builds the search field and the period filter. The text, the check box and both dates all end in
// onSearchChanged, which reads the widgets afresh through searchQuery, so no copy of the filter
// has to be kept in step. The signals are connected last, after the starting dates are set, so
// building the bar starts no search.
QWidget *MainWindow::buildSearchBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("searchBar"));
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(6, 6, 6, 4);
    layout->setSpacing(4);

    searchEdit = new QLineEdit(bar);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(QStringLiteral("Поиск: пациентка, № истории, метка, устройство"));
    searchEdit->setToolTip(QStringLiteral("Поиск записей (Ctrl+F)"));
    searchEdit->setAccessibleName(QStringLiteral("Поиск записей"));
    layout->addWidget(searchEdit);

    auto *dates = new QHBoxLayout;
    dates->setSpacing(4);
    dateFilterCheck = new QCheckBox(QStringLiteral("Даты"), bar);
    dateFilterCheck->setObjectName(QStringLiteral("dateFilterCheck"));
    dateFilterCheck->setToolTip(QStringLiteral("Показывать только записи за период"));
    const QDate today = QDate::currentDate();
    dateFromEdit = new QDateEdit(today.addMonths(-1), bar);
    dateFromEdit->setObjectName(QStringLiteral("dateFromEdit"));
    dateToEdit = new QDateEdit(today, bar);
    dateToEdit->setObjectName(QStringLiteral("dateToEdit"));
    // Both dates start disabled to match the unchecked box; the toggled handler below enables and
    // disables them with it. While the box is clear, searchQuery ignores what they hold.
    for (QDateEdit *edit : {dateFromEdit, dateToEdit}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    dateFromEdit->setToolTip(QStringLiteral("С этого дня"));
    dateFromEdit->setAccessibleName(QStringLiteral("Начало периода"));
    dateToEdit->setToolTip(QStringLiteral("По этот день"));
    dateToEdit->setAccessibleName(QStringLiteral("Конец периода"));
    dates->addWidget(dateFilterCheck);
    dates->addWidget(dateFromEdit, 1);
    dates->addWidget(new QLabel(QStringLiteral("–"), bar));
    dates->addWidget(dateToEdit, 1);
    layout->addLayout(dates);

    connect(searchEdit, &QLineEdit::textChanged, this, &MainWindow::onSearchChanged);
    // The user turns to the search: its read of every record starts now.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // `now` is null when the focus leaves the program. Coming back to these fields repeatedly
        // costs nothing, since prepareFinder returns at once when the records are loaded or being
        // read.
        if (now && (now == searchEdit || now == dateFilterCheck))
            prepareFinder();
    });
    connect(dateFilterCheck, &QCheckBox::toggled, this, [this](bool on) {
        dateFromEdit->setEnabled(on);
        dateToEdit->setEnabled(on);
        onSearchChanged();
    });
    connect(dateFromEdit, &QDateEdit::dateChanged, this, &MainWindow::onSearchChanged);
    connect(dateToEdit, &QDateEdit::dateChanged, this, &MainWindow::onSearchChanged);
    return bar;
}

// Builds the three patient fields, their save button and a hint that stays hidden until
// showDownloadedRecord has something to offer. Enter in a field takes the same path as the button.
QWidget *MainWindow::buildPatientPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("patientPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);

    patientHintLabel = new QLabel(panel);
    patientHintLabel->setObjectName(QStringLiteral("patientHintLabel"));
    patientHintLabel->setTextFormat(Qt::PlainText);
    patientHintLabel->setWordWrap(true);
    patientHintLabel->hide();
    layout->addWidget(patientHintLabel);

    auto *first = new QHBoxLayout;
    first->setSpacing(4);
    patientNameEdit = patientField("patientNameEdit", QStringLiteral("ФИО пациентки"), 200, panel);
    hospitalNumberEdit = patientField("hospitalNumberEdit", QStringLiteral("№ истории болезни"), 64, panel);
    first->addWidget(patientNameEdit, 3);
    first->addWidget(hospitalNumberEdit, 2);
    layout->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(4);
    patientNoteEdit = patientField("patientNoteEdit", QStringLiteral("Заметка"), 1000, panel);
    btnSavePatient = new QPushButton(QStringLiteral("Сохранить"), panel);
    btnSavePatient->setObjectName(QStringLiteral("btnSavePatient"));
    btnSavePatient->setAccessibleName(QStringLiteral("Сохранить данные пациентки"));
    second->addWidget(patientNoteEdit, 1);
    second->addWidget(btnSavePatient);
    layout->addLayout(second);

    for (QLineEdit *edit : {patientNameEdit, hospitalNumberEdit, patientNoteEdit}) {
        // textChanged also fires when showPatientOf fills the fields from code, so
        // updatePatientButton runs then as well, not just on typing.
        connect(edit, &QLineEdit::textChanged, this, &MainWindow::updatePatientButton);
        connect(edit, &QLineEdit::returnPressed, this, &MainWindow::onSavePatientClicked);
    }
    connect(btnSavePatient, &QPushButton::clicked, this, &MainWindow::onSavePatientClicked);
    return panel;
}

// Needs dbTree, searchEdit and btnMoreRecords to exist already: the tree is the parent of the
// Delete shortcut and is used at once, and the button is connected at the end.
void MainWindow::buildShortcuts()
{
    // `slot` is `auto` so that one helper takes both member functions and lambdas. The context
    // decides where the keys work: anywhere in the window, or only while `parent` itself has the
    // focus.
    const auto shortcut = [this](const QKeySequence &keys, QWidget *parent, Qt::ShortcutContext context,
                                 auto slot) {
        auto *s = new QShortcut(keys, parent);
        s->setContext(context);
        connect(s, &QShortcut::activated, this, slot);
        return s;
    };
    shortcut(QKeySequence(Qt::CTRL + Qt::Key_S), this, Qt::WindowShortcut, &MainWindow::onSavePngClicked);
    shortcut(QKeySequence(Qt::CTRL + Qt::Key_P), this, Qt::WindowShortcut, &MainWindow::onPrintClicked);
    shortcut(QKeySequence(Qt::CTRL + Qt::Key_F), this, Qt::WindowShortcut, [this] {
        searchEdit->setFocus(Qt::ShortcutFocusReason);
        searchEdit->selectAll();
    });
    shortcut(QKeySequence(Qt::Key_F5), this, Qt::WindowShortcut, [this] {
        // Records another program stored meanwhile, patients included.
        finderChanged();
        // A background read under way may have passed the place where another program wrote, so
        // finderChanged marks its result as stale, and the copy already in use is dropped here.
        // Both must happen before the list is rebuilt, or a search could be answered from old
        // records.
        finder.unload();
        reloadRecordTree();
    });
    // Only on the list: Delete in a text field deletes text.
    shortcut(QKeySequence(Qt::Key_Delete), dbTree, Qt::WidgetShortcut, &MainWindow::onDeleteRecordRequested);

    dbTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QTreeWidgetItem *item = dbTree->itemAt(at);
        // Day rows carry no record id in UserRole, so they get no menu, and neither does the empty
        // area below the rows.
        if (!item || !item->data(0, Qt::UserRole).isValid())
            return;
        // onDeleteRecordRequested works on the current row, so the row under the pointer has to
        // become current before the menu opens.
        dbTree->setCurrentItem(item);
        QMenu menu(this);
        QAction *remove = menu.addAction(QStringLiteral("Удалить запись…"));
        remove->setShortcut(QKeySequence(Qt::Key_Delete));
        remove->setEnabled(!isDemo() && !db->isReadOnly());
        // exec returns null when the menu is dismissed, which never equals `remove`.
        if (menu.exec(dbTree->viewport()->mapToGlobal(at)) == remove)
            onDeleteRecordRequested();
    });

    // The next page when the user scrolls to the end of the listed records.
    connect(dbTree->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Adding rows raises the maximum, so the condition stops holding until the user reaches
        // the new end. A list too short to scroll sends no valueChanged; the button connected
        // below loads its next page.
        if (value >= dbTree->verticalScrollBar()->maximum() && hasMoreRecords())
            loadMoreRecords();
    });
    connect(btnMoreRecords, &QPushButton::clicked, this, &MainWindow::loadMoreRecords);
}

// Starts at most one background read, and none when there is no store or the records are already
// loaded. The thread fills loadingFinder, never `finder`, so the window can go on using `finder`
// without a lock. loadingFinder belongs to the thread until adoptLoadedFinder has waited for it.
void MainWindow::prepareFinder()
{
    if (!db || finder.isLoaded() || finderLoader)
        return;
    // Cleared before the thread starts, so that every change from here on counts against this
    // read.
    finderChangedWhileLoading = false;
    // Its own connection to the store, closed when the thread ends.
    finderLoader = QThread::create([this] { loadingFinder.load(*db); });
    // Deleted with the window, which waits for it.
    finderLoader->setParent(this);
    // The window is the receiver and lives in another thread than the one that ends, so the slot
    // is queued and runs in the window's own thread.
    connect(finderLoader, &QThread::finished, this, &MainWindow::adoptLoadedFinder);
    finderLoader->start(QThread::LowPriority);
}

// Ends the background read, whether called by the thread's finished signal or earlier by code that
// needs the result. After an early call finderLoader is null, and the signal that arrives later
// finds nothing to do.
void MainWindow::adoptLoadedFinder()
{
    if (!finderLoader)
        return;
    finderLoader->wait();
    delete finderLoader;
    finderLoader = nullptr;
    // The result is taken only if the store did not change during the read and `finder` was not
    // loaded by other means meanwhile. After the swap loadingFinder holds the former, unloaded
    // content; otherwise it holds the rejected read. The unload below empties it either way.
    if (!finderChangedWhileLoading && !finder.isLoaded())
        std::swap(finder, loadingFinder);
    loadingFinder.unload();
}

// Call this with each change to the store, next to the matching update of `finder`. The update
// corrects the copy in use, while the flag discards a read in progress that may have seen the
// store before the change.
void MainWindow::finderChanged()
{
    if (finderLoader)
        finderChangedWhileLoading = true;
}

MainWindow::~MainWindow()
{
    // The thread uses `db` and writes loadingFinder. Members are destroyed before the base class
    // deletes child objects, so waiting for the thread has to happen here; a QThread must not be
    // deleted while it runs either.
    if (finderLoader)
        finderLoader->wait();
    firstPageDrawer.reset();
}

// Before the search bar is built the query is empty, so the list can be filled without it. With
// the box clear, `from` and `to` keep the values Query starts with.
RecordFinder::Query MainWindow::searchQuery() const
{
    RecordFinder::Query query;
    if (!searchEdit)
        return query;
    query.text = searchEdit->text();
    if (dateFilterCheck->isChecked()) {
        query.from = dateFromEdit->date();
        query.to = dateToEdit->date();
    }
    return query;
}

// The flag is raised only around the rebuild, which selects a record and would otherwise draw its
// page for every key typed.
void MainWindow::onSearchChanged()
{
    // The list answers each key at once; the first match's page follows.
    deferPages = true;
    reloadRecordTree();
    deferPages = false;
}

// Returns 0 both when nothing is current and when a day row is, since a missing UserRole value
// converts to 0. Callers treat 0 as no record.
qint64 MainWindow::currentRecordId() const
{
    const QTreeWidgetItem *item = dbTree->currentItem();
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

// Fills the panel for a record, or empties and disables it for id 0. patientRecordId and
// shownPatient are set before the texts, because each setText can run updatePatientButton, which
// compares the fields with them.
void MainWindow::showPatientOf(qint64 id)
{
    patientRecordId = db && id > 0 ? id : 0;
    shownPatient = patientRecordId > 0 ? db->getPatient(id) : PatientInfo();
    patientNameEdit->setText(shownPatient.name);
    hospitalNumberEdit->setText(shownPatient.hospitalNumber);
    patientNoteEdit->setText(shownPatient.note);
    // Another record: the offer made for a new one is over.
    patientHintLabel->hide();
    for (QLineEdit *edit : {patientNameEdit, hospitalNumberEdit, patientNoteEdit}) {
        // Polishing again applies the style sheet anew: only when it changes.
        if (edit->property("fresh").toBool()) {
            edit->setProperty("fresh", false);
            edit->style()->unpolish(edit);
            edit->style()->polish(edit);
        }
        // The demonstration store is never written; a read-only one cannot be.
        edit->setReadOnly(!patientsWritable());
        edit->setEnabled(patientRecordId > 0);
    }
    // Needed besides the signals: setText sends none when the text stays the same, for example
    // between two records without a patient, yet the record id has changed.
    updatePatientButton();
}

// Enables saving only for a real difference from shownPatient. Spaces at the ends do not count:
// with "12" stored, typing "12 " leaves the button disabled. onSavePatientClicked trims in the
// same way, so the two must be changed together.
void MainWindow::updatePatientButton()
{
    const PatientInfo edited{patientNameEdit->text().trimmed(), hospitalNumberEdit->text().trimmed(),
                             patientNoteEdit->text().trimmed()};
    btnSavePatient->setEnabled(patientRecordId > 0 && patientsWritable() && edited != shownPatient);
    btnSavePatient->setToolTip(isDemo() ? QStringLiteral("Данные пациенток недоступны для изменения в "
                                                         "демонстрационном режиме")
                               : !patientsWritable()
                                   ? QStringLiteral("База записей открыта только для чтения: данные пациенток "
                                                    "не изменяются")
                                   : QStringLiteral("Сохранить пациентку, № истории и заметку для "
                                                    "выбранной записи (Enter)"));
}

bool MainWindow::patientsWritable() const
{
    return db && !isDemo() && !db->isReadOnly();
}

void MainWindow::onSavePatientClicked()
{
    // Enter in a field arrives here even while the button is disabled, so the button's conditions
    // are checked again.
    if (patientRecordId <= 0 || !patientsWritable())
        return;
    const PatientInfo edited{patientNameEdit->text().trimmed(), hospitalNumberEdit->text().trimmed(),
                             patientNoteEdit->text().trimmed()};
    if (edited == shownPatient)
        return;
    const qint64 id = patientRecordId;
    // On failure the method returns with the fields and shownPatient untouched, so the typed text
    // is still there and the button still offers to save it.
    if (!db->setPatient(id, edited, PatientTables::osUserName())) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Не удалось сохранить данные пациентки. Запись в базе осталась "
                                            "без изменений; попробуйте ещё раз."),
                             QMessageBox::Ok);
        return;
    }
    // Read back from the store, so the search and the list row show what was stored and not what
    // was typed. showPatientOf below makes it the new shownPatient, which disables the button
    // again and ends the offer for a new record.
    const RecordInfo info = db->getRecordInfo(id);
    finderChanged();
    finder.update(info);
    if (QTreeWidgetItem *item = dbTree->currentItem(); item && item->data(0, Qt::UserRole).toLongLong() == id)
        showPatientInRow(item, info.patient);
    showPatientOf(id);
    // The footer names the patient now.
    redrawCurrentRecord();
}

void MainWindow::showDownloadedRecord(qint64 id)
{
    // The new record is shown whatever was being searched for.
    {
        // Without the blockers, clearing the text and the box would each rebuild the list through
        // onSearchChanged, before the finder knows the new record. They also silence the toggled
        // handler, so the dates are disabled by hand.
        const QSignalBlocker blockText(searchEdit);
        const QSignalBlocker blockDates(dateFilterCheck);
        searchEdit->clear();
        dateFilterCheck->setChecked(false);
        dateFromEdit->setEnabled(false);
        dateToEdit->setEnabled(false);
    }
    finderChanged();
    if (db)
        finder.addNewer(*db);
    reloadRecordTree();
    // The rebuilt list makes its first record current, which need not be this one, for example
    // when a shared store has received a newer record. The patient is then not asked for, as the
    // fields would belong to another record.
    if (currentRecordId() != id || !patientsWritable())
        return;
    // Offered, not asked: the fields stand out and take the typing, and the
    // window goes on as before if the user does something else.
    patientHintLabel->setText(QStringLiteral("Новая запись сохранена. Укажите пациентку и № истории болезни."));
    // The offer has to come after the list is rebuilt: showPatientOf hides the hint and clears
    // "fresh" whenever it fills the panel.
    patientHintLabel->show();
    for (QLineEdit *edit : {patientNameEdit, hospitalNumberEdit, patientNoteEdit}) {
        edit->setProperty("fresh", true);
        // A changed property does not restyle a widget by itself; unpolish and polish make the
        // style sheet look at "fresh" again.
        edit->style()->unpolish(edit);
        edit->style()->polish(edit);
    }
    patientNameEdit->setFocus(Qt::OtherFocusReason);
}

// Asks, deletes from the store, and only then touches the search and the list, so a refused or
// failed deletion leaves the window as it was.
void MainWindow::onDeleteRecordRequested()
{
    const qint64 id = currentRecordId();
    if (!db || id <= 0)
        return;
    // The Delete key comes here without passing the menu, whose action is disabled in these cases.
    if (isDemo() || db->isReadOnly()) {
        QMessageBox::information(this, QStringLiteral("Удаление записи"),
                                 isDemo() ? QStringLiteral("В демонстрационном режиме записи не удаляются.")
                                          : QStringLiteral("База записей открыта только для чтения: запись не "
                                                           "удалена и осталась в базе."));
        return;
    }
    // Read while the record still exists; the failure message and the log line use it after the
    // deletion has been tried.
    const RecordInfo info = db->getRecordInfo(id);
    const QString title = recordTitle(info);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Удаление записи"),
                    QStringLiteral("Удалить запись %1?\n\nЗапись КТГ и данные пациентки будут удалены из базы "
                                   "без возможности восстановления.")
                        .arg(title),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *remove = box.addButton(QStringLiteral("Удалить"), QMessageBox::DestructiveRole);
    QPushButton *keep = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so a stray Enter or Esc keeps the record.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() != remove)
        return;

    if (!db->deleteRecord(id)) {
        qWarning() << "MainWindow: record not deleted: id" << id;
        QMessageBox::warning(this, QStringLiteral("Ошибка удаления"),
                             QStringLiteral("Не удалось удалить запись %1. Запись осталась в базе.").arg(title),
                             QMessageBox::Ok);
        return;
    }
    qInfo() << "MainWindow: record deleted: id" << id << "device" << info.deviceId << "label" << info.label
             << "start" << info.recordStartTick << "received" << info.receiveTick << "user"
             << PatientTables::osUserName() << "workstation" << QSysInfo::machineHostName() << "store"
             << db->databasePath();
    finderChanged();
    finder.remove(id);

    // The row goes; the list keeps its place and the next record is shown.
    QTreeWidgetItem *item = dbTree->currentItem();
    QTreeWidgetItem *day = item->parent();
    // itemBelow and itemAbove also return day rows, which are stepped over. With day A holding
    // records 1 and 2 and day B holding 3, all expanded, deleting 2 meets row B and moves on to 3.
    // Deleting 3 finds nothing below, goes up to row B and from there to 2.
    QTreeWidgetItem *next = dbTree->itemBelow(item);
    if (next && !next->data(0, Qt::UserRole).isValid())
        next = dbTree->itemBelow(next);
    if (!next)
        next = dbTree->itemAbove(item);
    if (next && !next->data(0, Qt::UserRole).isValid())
        next = dbTree->itemAbove(next);
    {
        const QSignalBlocker block(dbTree);
        delete item;
        // A day row goes with its last record. Its dayItems entry is removed first, since the key
        // is the row's own text and a pointer left behind would refer to a deleted row; `next` is
        // cleared for the same reason.
        if (day && day->childCount() == 0) {
            dayItems.remove(day->text(0));
            if (next == day)
                next = nullptr;
            delete day;
        }
    }
    // listedCount is also the index of the first match not listed yet, so the count and `matches`
    // must shrink together. With 50 of 80 matches listed, deletion leaves 49 of 79, and
    // matches[49] is still the next one to load.
    --listedCount;
    if (searching)
        matches.erase(std::remove_if(matches.begin(), matches.end(),
                                     [id](const RecordInfo &r) { return r.id == id; }),
                      matches.end());
    if (next) {
        dbTree->setCurrentItem(next);
    } else {
        // No neighbour is left to select, so the deleted record's page and patient are cleared
        // here.
        showPlaceholderPage();
        showPatientOf(0);
    }
    emptyDbLabel->setVisible(dbTree->topLevelItemCount() == 0);
    updateListStatus();
}

void MainWindow::onAboutClicked()
{
    const QString store = db ? QDir::toNativeSeparators(db->databasePath()) : QStringLiteral("—");
    const QString log = logFilePath.isEmpty() ? QStringLiteral("—") : QDir::toNativeSeparators(logFilePath);
    QMessageBox box(QMessageBox::Information, QStringLiteral("О программе"),
                    QStringLiteral("Brivane %1\n\nПрограмма рабочей станции фетального монитора КТГ.\n\n"
                                   "База записей: %2\nЖурнал: %3%4")
                        .arg(QStringLiteral(BRIVANE_VERSION), store, log,
                             isDemo() ? QStringLiteral("\n\nДемонстрационный режим: база не изменяется.")
                                      : QString()),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}
