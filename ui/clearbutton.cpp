/*
 * Gives each line edit a helper object that watches its text and read-only state and shows or
 * hides a trailing clear action to match.
 */
#include "clearbutton.h"

#include "actionicons.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>

namespace {

class ClearButton : public QObject
{
public:
    // The edit is the parent, so the helper is deleted with it and the bare new in
    // addClearButtons() needs no other owner.
    ClearButton(QLineEdit *edit, const QIcon &icon)
        : QObject(edit), edit(edit), action(edit->addAction(icon, QLineEdit::TrailingPosition))
    {
        action->setObjectName(QStringLiteral("clearAction"));
        action->setText(QStringLiteral("Очистить"));
        action->setToolTip(QStringLiteral("Очистить поле"));
        connect(action, &QAction::triggered, edit, &QLineEdit::clear);
        connect(edit, &QLineEdit::textChanged, this, &ClearButton::update);
        // A field made read-only keeps its text and loses the button.
        edit->installEventFilter(this);
        // The signal and the event report changes only, so the state the edit already has is
        // applied once here.
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ReadOnlyChange)
            update();
        return QObject::eventFilter(watched, event);
    }

private:
    void update() { action->setVisible(!edit->text().isEmpty() && !edit->isReadOnly()); }

    QLineEdit *const edit;
    QAction *const action;
};

} // namespace

void addClearButtons(std::initializer_list<QLineEdit *> edits)
{
    const QIcon icon = makeClearIcon();
    for (QLineEdit *edit : edits)
        new ClearButton(edit, icon);
}
