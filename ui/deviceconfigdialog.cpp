/*
 * Runs the label change for one device from the link coming up to the result of the write. A poll
 * timer drives refresh(), which reads the manager's link state and scan list and sets the
 * indicator, the identifier and which controls are enabled. Apply checks the trimmed label, locks
 * the controls through applyInProgress and hands the label to the manager; the answer is posted
 * back to finishApply(), which closes the dialog or unlocks it. A stopwatch restarted while the
 * link is up decides when to report that the device does not answer.
 */
#include "deviceconfigdialog.h"

#include "connectionstatusindicator.h"
#include "devicelabel.h"
#include "singlelinetext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QtDebug>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kPollMs = 150;
constexpr int kMaxLabelLength = 32;

// The selectors go by object name, so a widget whose setObjectName() text no longer matches loses
// its style without any error.
const char kStyleSheet[] =
    "QDialog {  background-color: #F7F7F7;}"
    "QLabel#fieldCaption {  color: #333333;  font-size: 13px;}"
    "QLabel#idValueLabel {  color: #1A1A1A;  font-size: 13px;  font-family: monospace;}"
    "QLineEdit#labelEdit {  background-color: #FFFFFF;  color: #1A1A1A;  border: 2px solid #3B9EB0;  padding: 4px 8px;  font-size: 14px;}"
    "QLineEdit#labelEdit:disabled {  background-color: #ECECEC;  color: #888888;  border: 1px solid #CCCCCC;}"
    "QPushButton#dialogBtn {  background-color: #E4E4E4;  color: #1A1A1A;  border: 1px solid #CCCCCC;  padding: 6px 16px;  font-size: 13px;  min-width: 115px;  min-height: 28px;}"
    "QPushButton#dialogBtn:hover {  background-color: #D8D8D8;}"
    "QPushButton#dialogBtn:disabled {  background-color: #EFEFEF;  color: #A0A0A0;  border: 1px solid #E0E0E0;}";

QLabel *fieldCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("fieldCaption"));
    return label;
}

QPushButton *dialogButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("dialogBtn"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace

DeviceConfigDialog::DeviceConfigDialog(Ble *ble, const Ble::ScanListItem &item, QWidget *parent)
    : QDialog(parent), ble(ble), target(item)
{
    setWindowTitle(QStringLiteral("Конфигурация"));
    setModal(true);
    // There is no room here for the label hint. showLabelHint() repeats 400 and 195 when it makes
    // the dialog taller, so change them together.
    setFixedSize(400, 195);
    setStyleSheet(dialogStyleSheet());
    buildLayout();

    if (ble)
        ble->requestConfiguration(target);
    // Must be started before the first refresh(), which reads it. At that call almost nothing has
    // elapsed, so the no-answer box cannot open from inside the constructor.
    withoutLink.start();
    pollTimer = new QTimer(this);
    pollTimer->setInterval(kPollMs);
    connect(pollTimer, &QTimer::timeout, this, &DeviceConfigDialog::onPollTimer);
    pollTimer->start();
    refresh();
}

DeviceConfigDialog::~DeviceConfigDialog()
{
    if (ble)
        ble->requestScan();
}

QString DeviceConfigDialog::dialogStyleSheet()
{
    return QString::fromUtf8(kStyleSheet);
}

void DeviceConfigDialog::buildLayout()
{
    statusIndicator = new ConnectionStatusIndicator(this);

    idValueLabel = new QLabel(this);
    idValueLabel->setObjectName(QStringLiteral("idValueLabel"));
    // The identity may not be known yet when the dialog opens; refresh() replaces the dashes once
    // the scan list has it.
    idValueLabel->setText(target.identityKnown && !target.deviceSerialId.isEmpty()
                              ? singleLineText(target.deviceSerialId.toLower())
                              : QStringLiteral("---"));

    labelEdit = new QLineEdit(this);
    labelEdit->setObjectName(QStringLiteral("labelEdit"));
    labelEdit->setMaxLength(kMaxLabelLength);
    if (target.identityKnown)
        labelEdit->setText(target.deviceLabel);
    // The edit cuts what goes past the limit without a word; say so.
    connect(labelEdit, &QLineEdit::inputRejected, this, [this] {
        if (labelEdit->text().size() >= kMaxLabelLength)
            showLabelHint(QStringLiteral("Метка не длиннее %1 символов: лишнее не вошло.").arg(kMaxLabelLength));
    });
    // textEdited reports the user's own edits, so the hint goes away as soon as a deletion brings
    // the text to 31 characters or fewer.
    connect(labelEdit, &QLineEdit::textEdited, this, [this] {
        if (labelEdit->text().size() < kMaxLabelLength)
            labelHint->hide();
    });
    labelHint = new QLabel(this);
    labelHint->setObjectName(QStringLiteral("labelHint"));
    labelHint->setTextFormat(Qt::PlainText);
    labelHint->setStyleSheet(QStringLiteral("color: #A05A00; font-size: 12px;"));
    labelHint->hide();

    applyButton = dialogButton(QStringLiteral("Установить"), this);
    cancelButton = dialogButton(QStringLiteral("Отмена"), this);
    // Enter applies and never cancels: apply is the default button, and the
    // cancel button does not take the default over when the focus lands on
    // it (it does when the edit is disabled while it has the focus).
    applyButton->setDefault(true);
    cancelButton->setAutoDefault(false);
    connect(applyButton, &QPushButton::clicked, this, &DeviceConfigDialog::onApplyClicked);
    connect(cancelButton, &QPushButton::clicked, this, &DeviceConfigDialog::onCancelClicked);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(36, 20, 28, 22);
    outer->setSpacing(14);

    auto *idRow = new QHBoxLayout;
    idRow->setContentsMargins(0, 0, 0, 0);
    auto *idPair = new QVBoxLayout;
    idPair->setSpacing(2);
    idPair->addWidget(fieldCaption(QStringLiteral("Идентификатор устройства"), this));
    idPair->addWidget(idValueLabel);
    idRow->addLayout(idPair);
    idRow->addStretch();
    idRow->addWidget(statusIndicator, 0, Qt::AlignVCenter);
    outer->addLayout(idRow);

    auto *labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(0, 2, 0, 0);
    labelRow->setSpacing(14);
    labelRow->addWidget(fieldCaption(QStringLiteral("Метка"), this));
    labelRow->addWidget(labelEdit, 1);
    outer->addLayout(labelRow);
    outer->addWidget(labelHint);

    outer->addStretch();

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(24);
    buttonRow->addWidget(applyButton);
    buttonRow->addStretch();
    buttonRow->addWidget(cancelButton);
    outer->addLayout(buttonRow);
}

void DeviceConfigDialog::onPollTimer()
{
    refresh();
}

// Brings the widgets in line with the manager; called at each poll and again whenever
// applyInProgress changes while the dialog stays open. It may open the no-answer box and then
// returns only after that box is closed.
void DeviceConfigDialog::refresh()
{
    const bool linkUp = ble && ble->configLinkState() == Ble::Connected;
    statusIndicator->setConnected(linkUp);
    // Restarted at each poll that finds the link up, so the elapsed time counts from the last such
    // poll, or from the opening if the link never came up.
    if (linkUp)
        withoutLink.restart();
    if (ble) {
        // Matched by address, as the identifier may be what is still missing. Only the identifier
        // is refreshed: the label edit is left alone so that typing is not overwritten.
        for (const Ble::ScanListItem &item : ble->scanList(false)) {
            if (item.address == target.address && item.identityKnown && !item.deviceSerialId.isEmpty()) {
                idValueLabel->setText(singleLineText(item.deviceSerialId.toLower()));
                break;
            }
        }
    }
    const bool editable = linkUp && !applyInProgress;
    // Has to be worked out before setEnabled() below changes the state it compares with. It is
    // true only on the change from disabled to enabled, so later polls do not pull the focus back
    // from another control.
    const bool regained = editable && !labelEdit->isEnabled();
    labelEdit->setEnabled(editable);
    applyButton->setEnabled(editable);
    // The edit lost the focus when it was disabled; typing goes there again.
    if (regained)
        labelEdit->setFocus();
    // Comes last because the box runs its own event loop: the controls already show the lost link
    // by the time it opens.
    if (ble && !linkUp && !noAnswerShown && withoutLink.elapsed() >= noAnswerAfterMs)
        reportNoAnswer();
}

void DeviceConfigDialog::reportNoAnswer()
{
    // Set before exec(): the poll timer goes on firing while the box is open, and each refresh()
    // would otherwise stack another box on top of it.
    noAnswerShown = true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Устройство не отвечает"),
                    QStringLiteral("Не удаётся подключиться к устройству уже %1 с. Поднесите устройство ближе "
                                   "к компьютеру, проверьте, что оно включено, и нажмите «Повторить». "
                                   "Метка устройства не изменена.")
                        .arg(noAnswerAfterMs / 1000),
                    QMessageBox::Retry | QMessageBox::Close, this);
    box.button(QMessageBox::Retry)->setText(QStringLiteral("Повторить"));
    box.button(QMessageBox::Close)->setText(QStringLiteral("Закрыть"));
    box.setDefaultButton(QMessageBox::Retry);
    // Escape and the box's own close button count as Close too, since that is its only button with
    // a reject role. The flag stays set on this path, so no second box can follow.
    if (box.exec() == QMessageBox::Close) {
        reject();
        return;
    }
    // The manager has kept trying meanwhile; the count starts again.
    withoutLink.restart();
    noAnswerShown = false;
}

void DeviceConfigDialog::showLabelHint(const QString &text)
{
    labelHint->setText(text);
    // The dialog grows only when the hint appears, by the hint's height plus one layout spacing of
    // 14; a new text in a visible hint leaves the size alone. The height is computed from fixed
    // numbers, not from the current size, so showing the hint again does not add to it twice.
    if (labelHint->isHidden()) {
        labelHint->show();
        setFixedSize(400, 195 + labelHint->sizeHint().height() + layout()->spacing());
    }
}

// Finds the position by testing one character at a time. The result counts UTF-16 units, as
// QLineEdit's selection does. It is -1 also when the label is refused as a whole although each
// character passes alone.
int DeviceConfigDialog::firstRefusedCharacter(const QString &label)
{
    if (DeviceLabel::canSend(label))
        return -1;
    for (int i = 0; i < label.size(); ++i) {
        // A character outside the basic plane takes two units and has to be tested as a pair,
        // because half of it is not a character. With a pair at 3, mid(3, 2) is tested and the
        // loop goes on at 5.
        const int width = label.at(i).isHighSurrogate() && i + 1 < label.size() ? 2 : 1;
        if (!DeviceLabel::canSend(label.mid(i, width)))
            return i;
        i += width - 1;
    }
    return -1;
}

QString DeviceConfigDialog::labelRefusal(const QString &label)
{
    if (DeviceLabel::canSend(label))
        return QString();
    // Control characters are looked for first and get their own message: printed in the list below
    // they would be invisible or would break the line.
    for (const QChar c : label) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("Метка содержит управляющие символы (перевод строки, табуляцию и т. п.): "
                                  "в поле они выглядят как пробелы. Первый из них выделен в поле «Метка». "
                                  "Удалите их и попробуйте снова.");
        }
    }
    QStringList unsupported;
    // Goes by code points, so a surrogate pair is tested and listed as one character.
    for (const uint codePoint : label.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        if (DeviceLabel::canSend(character))
            continue;
        // An invisible character is named by its code.
        const QString shown = QChar::isPrint(codePoint)
                                  ? character
                                  : QStringLiteral("U+%1").arg(codePoint, 4, 16, QLatin1Char('0')).toUpper();
        // Each character is named once, in order of first appearance. A soft hyphen, which does
        // not print, is listed as U+00AD if it is refused.
        if (!unsupported.contains(shown))
            unsupported << shown;
    }
    return QStringLiteral("Устройство не может сохранить символы: %1\n"
                          "Используйте русские или латинские буквы, цифры, пробел и знаки препинания.")
        .arg(unsupported.join(QLatin1Char(' ')));
}

void DeviceConfigDialog::onApplyClicked()
{
    if (!ble || applyInProgress)
        return;
    // Blanks at both ends are dropped before the check and are not sent, while the edit keeps
    // them; the selection below has to allow for that.
    const QString label = labelEdit->text().trimmed();
    const QString refusal = labelRefusal(label);
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Недопустимая метка"), refusal);
        // Shows her where it is: a line break looks like a space in the edit.
        const QString text = labelEdit->text();
        int lead = 0;   // blanks the check did not see
        while (lead < text.size() && text.at(lead).isSpace())
            ++lead;
        // Turns a position in the trimmed label into one in the edit. In two spaces followed by
        // "ab", a tab and "c", the tab is at 2 in the label and lead is 2, so 4 is selected. If no
        // single character is to blame, -1 makes the sum less than lead and nothing is selected.
        const int at = lead + firstRefusedCharacter(label);
        if (at >= lead) {
            labelEdit->setFocus();
            labelEdit->setSelection(at, text.at(at).isHighSurrogate() ? 2 : 1);
        }
        return;
    }

    // Set before refresh(), which reads it to disable the edit and the button. It also turns away
    // a second apply until finishApply() clears it.
    applyInProgress = true;
    refresh();
    // Runs on the manager's worker thread, possibly after this dialog is
    // gone: it only posts to the application object, which lives on this
    // thread, and the guard is read there.
    QPointer<DeviceConfigDialog> self(this);
    // The callback holds a guarded pointer and a copy of the result, never a bare this, as the
    // dialog may be closed before the write ends.
    ble->requestLabelChange(label, [self](bool ok) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [self, ok] {
                    if (self)
                        self->finishApply(ok);
                },
                Qt::QueuedConnection);
        }
    });
}

void DeviceConfigDialog::finishApply(bool ok)
{
    applyInProgress = false;
    // The edit has been disabled since the click, so its text is still the label that was sent,
    // apart from blanks trimmed at the ends.
    qInfo().noquote() << "Label result: device" << ('"' + target.deviceSerialId + '"') << "label"
                      << ('"' + singleLineText(labelEdit->text()) + '"') << "result" << (ok ? "written" : "failed");
    if (ok) {
        accept();
        return;
    }
    // With the flag cleared above, this gives the controls back if the link is still up. The typed
    // label stays in the edit for another try.
    refresh();
    QMessageBox::warning(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось записать метку в устройство."));
}

void DeviceConfigDialog::onCancelClicked()
{
    reject();
}
