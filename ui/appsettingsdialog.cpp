/*
 * Lets the user edit the program's stored settings and request that the record store be emptied.
 * The constructor builds the widgets and then fills them from QSettings; while the dialog is open,
 * the two threshold lists keep each other in order. Nothing is stored until OK, which checks the
 * retention days, writes the settings, passes the Bluetooth values to the Ble object if there is
 * one and closes the dialog. Clearing is separate: it takes effect as a signal once confirmed,
 * whatever button closes the dialog later.
 */
#include "appsettingsdialog.h"

#include "ble.h"
#include "programsettings.h"
#include "retentionsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultRssiHigh = ProgramSettings::rssiHigh.defaultValue();
constexpr int kDefaultRssiLow = ProgramSettings::rssiLow.defaultValue();

// The sectionHeader rule matches by object name, so a label gets that look only if sectionHeader()
// or an equal name is used.
const char kStyleSheet[] =
    "QDialog { background-color: #F7F7F7; color: #222222; font-size: 13px; }"
    "QLabel#sectionHeader { font-size: 13px; font-weight: bold; color: #2B7A8C; margin-top: 2px; }"
    "QComboBox, QLineEdit {  background-color: #FFFFFF; color: #1E1E1E; border: 1px solid #B0B0B0; padding: 3px 6px;}"
    "QPushButton {  background-color: #D8D8D8; color: #1E1E1E; border: 1px solid #BDBDBD; padding: 4px 14px;}"
    "QPushButton:hover { background-color: #CACACA; }"
    // Disabled controls in the dialog's own greys, paler than the enabled ones.
    "QPushButton:disabled { background-color: #EDEDED; color: #A3A3A3; border: 1px solid #D9D9D9; }"
    "QComboBox:disabled, QLineEdit:disabled {  background-color: #F0F0F0; color: #A3A3A3; border: 1px solid #D4D4D4;}"
    "QCheckBox:disabled { color: #A3A3A3; }";

// The integer validator lets a number with as many digits as the top be
// typed as intermediate input; the retention field refuses it outright.
class RetentionDaysValidator : public QIntValidator
{
public:
    using QIntValidator::QIntValidator;

    // With a top of 3650, the base class would accept 9999 as unfinished input because it has no
    // more digits than the top; here the keystroke is refused. Text that is no number, such as an
    // emptied field, keeps the base class's answer, so the user can still delete everything and
    // retype.
    State validate(QString &input, int &pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        bool ok = false;
        if (state == Intermediate && input.toInt(&ok, 10) > top() && ok)
            return Invalid;
        return state;
    }
};

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("sectionHeader"));
    return label;
}

// The number is stored as item data besides the text, and all lookups and reads go through the
// data.
void fillThresholds(QComboBox *combo, std::initializer_list<int> values)
{
    for (int v : values)
        combo->addItem(QString::number(v), v);
}

// A stored value that is not on the list, such as -65, selects the fallback. If that is missing as
// well, the index is -1 and nothing is selected.
void selectValue(QComboBox *combo, int value, int fallback)
{
    int index = combo->findData(value);
    if (index < 0)
        index = combo->findData(fallback);
    combo->setCurrentIndex(index);
}
} // namespace

// ble may be null; the settings are then only stored. The widgets must exist before loadSettings()
// fills them.
AppSettingsDialog::AppSettingsDialog(Ble *ble, bool demoMode, QWidget *parent)
    : QDialog(parent), ble(ble), demoMode(demoMode)
{
    setWindowTitle(QStringLiteral("Настройки"));
    setModal(true);
    setMinimumWidth(420);
    buildLayout();
    setStyleSheet(QString::fromUtf8(kStyleSheet));
    loadSettings();
}

void AppSettingsDialog::buildLayout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 22);
    layout->setSpacing(14);

    layout->addWidget(sectionHeader(QStringLiteral("Bluetooth"), this));

    // Both lists run downwards in steps of 10, and the lower one is shifted by one step. Each
    // upper threshold therefore has a lower one beneath it, and the change handlers depend on this
    // order when they move by an index.
    rssiHighCombo = new QComboBox(this);
    fillThresholds(rssiHighCombo, {-40, -50, -60, -70, -80});
    rssiHighCombo->setFixedWidth(90);
    rssiLowCombo = new QComboBox(this);
    fillThresholds(rssiLowCombo, {-50, -60, -70, -80, -90});
    rssiLowCombo->setFixedWidth(90);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->addRow(QStringLiteral("Верхний порог RSSI, dBm"), rssiHighCombo);
    form->addRow(QStringLiteral("Нижний порог RSSI, dBm"), rssiLowCombo);
    layout->addLayout(form);

    retainDevicesCheck = new QCheckBox(QStringLiteral("Хранить информацию об устройствах локально"), this);
    layout->addWidget(retainDevicesCheck);

    layout->addWidget(sectionHeader(QStringLiteral("База данных"), this));

    clearDbButton = new QPushButton(QStringLiteral("Очистка"), this);
    clearDbButton->setFixedSize(110, 30);
    clearDbButton->setCursor(Qt::PointingHandCursor);
    // Demo mode blocks only the clearing button; the other settings can still be changed.
    if (demoMode) {
        clearDbButton->setEnabled(false);
        clearDbButton->setToolTip(QStringLiteral("Очистка недоступна в демонстрационном режиме"));
    }
    auto *clearRow = new QHBoxLayout;
    clearRow->addStretch();
    clearRow->addWidget(clearDbButton);
    clearRow->addStretch();
    layout->addLayout(clearRow);

    deleteOldRecordsCheck = new QCheckBox(QStringLiteral("Удалять старые записи"), this);
    layout->addWidget(deleteOldRecordsCheck);

    retentionDaysEdit = new QLineEdit(this);
    retentionDaysEdit->setFixedWidth(80);
    // The validator belongs to the line edit and is deleted with it. It guides typing, but an
    // empty field still gets through to OK, which checks again.
    retentionDaysEdit->setValidator(
        new RetentionDaysValidator(1, RetentionSettings::maxDays, retentionDaysEdit));
    auto *retentionRow = new QHBoxLayout;
    retentionRow->addWidget(new QLabel(QStringLiteral("Хранение записей, дней"), this));
    retentionRow->addStretch();
    retentionRow->addWidget(retentionDaysEdit);
    layout->addLayout(retentionRow);

    retentionProblemLabel = new QLabel(
        QStringLiteral("Сохранённая настройка хранения записей не распознана, поэтому старые записи "
                       "не удаляются. Проверьте настройку и нажмите OK, чтобы сохранить её."),
        this);
    retentionProblemLabel->setObjectName(QStringLiteral("retentionProblemLabel"));
    retentionProblemLabel->setWordWrap(true);
    // Hidden until loadSettings() finds a stored retention it cannot make sense of.
    retentionProblemLabel->setVisible(false);
    layout->addWidget(retentionProblemLabel);

    demoModeCheck = new QCheckBox(QStringLiteral("Демонстрационный режим (применится при запуске)"), this);
    layout->addWidget(demoModeCheck);

    layout->addSpacing(8);
    okButton = new QPushButton(QStringLiteral("OK"), this);
    cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(12);
    for (QPushButton *button : {okButton, cancelButton}) {
        button->setFixedHeight(32);
        button->setCursor(Qt::PointingHandCursor);
        buttonRow->addWidget(button);
    }
    layout->addLayout(buttonRow);
    // Enter means OK wherever the focus is. A dialog makes every push button
    // auto-default, and "Очистка", the first, would then answer Enter typed
    // into the retention field with the question that empties the store.
    for (QPushButton *button : {clearDbButton, okButton, cancelButton})
        button->setAutoDefault(false);
    okButton->setDefault(true);

    // Connected before the settings are loaded, so loadSettings() has to block these signals
    // itself.
    connect(rssiHighCombo, QOverload<int>::of(&QComboBox::currentIndexChanged),
            this, &AppSettingsDialog::onRssiHighChanged);
    connect(rssiLowCombo, QOverload<int>::of(&QComboBox::currentIndexChanged),
            this, &AppSettingsDialog::onRssiLowChanged);
    connect(clearDbButton, &QPushButton::clicked, this, &AppSettingsDialog::onClearDbClicked);
    connect(okButton, &QPushButton::clicked, this, &AppSettingsDialog::onOkClicked);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Only a change of the check box reaches this, so loadSettings() also sets the initial enabled
    // state directly.
    connect(deleteOldRecordsCheck, &QCheckBox::toggled, retentionDaysEdit, &QWidget::setEnabled);
}

void AppSettingsDialog::loadSettings()
{
    QSettings settings;
    demoModeCheck->setChecked(ProgramSettings::demoMode.get(settings));

    int high = ProgramSettings::rssiHigh.get(settings);
    int low = ProgramSettings::rssiLow.get(settings);
    // The lower threshold must be strictly below the upper. A stored pair such as -70 and -70 is
    // dropped as a whole, since replacing one value could leave the pair in the wrong order.
    if (low >= high) {
        high = kDefaultRssiHigh;
        low = kDefaultRssiLow;
    }
    {
        // Without the blockers, setting the first list would run its handler against the other
        // list's old selection and move it while the pair is only half loaded.
        const QSignalBlocker blockHigh(rssiHighCombo);
        const QSignalBlocker blockLow(rssiLowCombo);
        selectValue(rssiHighCombo, high, kDefaultRssiHigh);
        selectValue(rssiLowCombo, low, kDefaultRssiLow);
    }

    retainDevicesCheck->setChecked(ProgramSettings::retainDevicesInfoLocally.get(
        settings, ProgramSettings::retainDevicesInfoLocallyInDialog));

    // What the next start will do: a retention it does not understand
    // purges nothing, so it shows as off, with a line saying why.
    const RetentionSettings retention = RetentionSettings::read(settings);
    deleteOldRecordsCheck->setChecked(retention.purges());
    // An unknown or zero day count shows as an empty field and not as 0, which the field's range
    // would not allow.
    retentionDaysEdit->setText(retention.days > 0 ? QString::number(retention.days) : QString());
    retentionDaysEdit->setEnabled(retention.purges());
    retentionProblemLabel->setVisible(!retention.understood());
}

// For callers that know a reason why the store cannot be emptied now. The button stays disabled,
// as no method here enables it again, and the reason appears as its tooltip.
void AppSettingsDialog::refuseClearing(const QString &reason)
{
    clearDbButton->setEnabled(false);
    clearDbButton->setToolTip(reason);
}

void AppSettingsDialog::onRssiHighChanged(int index)
{
    // The index is -1 when nothing is selected, and there is no value to compare then.
    if (index < 0)
        return;
    const int high = rssiHighCombo->itemData(index).toInt();
    // The lower list moves only if it is no longer below the new upper value, so a wider gap
    // chosen by the user is kept.
    if (rssiLowCombo->currentData().toInt() < high)
        return;
    // One step below the new upper threshold.
    const int found = rssiLowCombo->findData(high);
    // The correction must not trigger onRssiLowChanged(), which would start adjusting the upper
    // list in turn.
    const QSignalBlocker block(rssiLowCombo);
    // Choosing -70 while the lower is -60 finds -70 at index 2 of the lower list and selects index
    // 3, -80. Even -80, the lowest upper value, has -90 after it.
    rssiLowCombo->setCurrentIndex(found < 0 ? 0 : found + 1);
}

void AppSettingsDialog::onRssiLowChanged(int index)
{
    if (index < 0)
        return;
    const int low = rssiLowCombo->itemData(index).toInt();
    // The mirror image of the handler above: the list the user touched keeps its value and the
    // other one gives way.
    if (low < rssiHighCombo->currentData().toInt())
        return;
    // One step above the new lower threshold, where there is one.
    const int found = rssiHighCombo->findData(low);
    // Covers a value that is first in the upper list or not in it at all; there is no higher step
    // to select then.
    if (found - 1 < 0)
        return;
    const QSignalBlocker block(rssiHighCombo);
    // Choosing -50 while the upper is -60 finds -50 at index 1 of the upper list and selects index
    // 0, -40.
    rssiHighCombo->setCurrentIndex(found - 1);
}

void AppSettingsDialog::onClearDbClicked()
{
    // No is the default button, so pressing Enter straight away deletes nothing.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Очистка базы данных"),
        QStringLiteral("Вы действительно хотите удалить все сохранённые записи из базы данных?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The dialog does not touch the database; whoever is connected to the signal does the
    // deleting. The dialog stays open afterwards.
    if (answer == QMessageBox::Yes)
        emit clearDatabaseRequested();
}

// Reads all widgets first, then checks, stores, informs and closes. The check comes before the
// first write, so refused input leaves the stored settings as they were.
void AppSettingsDialog::onOkClicked()
{
    const int high = rssiHighCombo->currentData().toInt();
    const int low = rssiLowCombo->currentData().toInt();
    const bool retain = retainDevicesCheck->isChecked();
    const bool deleteOld = deleteOldRecordsCheck->isChecked();
    // Comes back as 0 when the text gives no usable day count, which the checks below rely on.
    const int retentionDays = RetentionSettings::daysFromText(retentionDaysEdit->text());
    const bool demo = demoModeCheck->isChecked();
    // Only what the user sees is written: records are never purged by a
    // day count that was not on screen.
    if (deleteOld && retentionDays == 0) {
        QMessageBox::warning(this, QStringLiteral("Хранение записей"),
                             QStringLiteral("Укажите срок хранения записей: от 1 до %1 дней.")
                                 .arg(RetentionSettings::maxDays));
        // Returning without accept() keeps the dialog open with the cursor in the field to be
        // corrected.
        retentionDaysEdit->setFocus();
        return;
    }

    bool storedDemo = false;
    {
        QSettings settings;
        // Read before the new value is written, as it is needed below to tell whether the mode
        // changed.
        storedDemo = ProgramSettings::demoMode.get(settings);
        ProgramSettings::rssiHigh.set(settings, high);
        ProgramSettings::rssiLow.set(settings, low);
        ProgramSettings::retainDevicesInfoLocally.set(settings, retain);
        ProgramSettings::deleteOldRecords.set(settings, deleteOld);
        // With deletion switched off the field may be empty. The day count stored earlier is then
        // kept instead of being replaced by 0.
        if (retentionDays > 0)
            ProgramSettings::retentionDays.set(settings, retentionDays);
        ProgramSettings::demoMode.set(settings, demo);
    }
    // The mode is applied at start, so the notice appears only when the stored choice really
    // changed.
    if (demo != storedDemo) {
        QMessageBox::information(
            this, QStringLiteral("Демонстрационный режим"),
            QStringLiteral("Изменение демонстрационного режима вступит в силу после перезапуска приложения."),
            QMessageBox::Ok);
    }

    if (ble) {
        // The running object gets the new values before it is told to save.
        ble->setRssiThresholds(high, low);
        ble->setRetainDevicesInfoLocally(retain);
        ble->saveSettings();
    }
    // Comes last, so the code that opened the dialog sees it accepted only after the settings are
    // written and passed on.
    accept();
}
