#include "clearbutton.h"

#include "actionicons.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>

namespace {

class ClearButton : public QObject
{
public:
    explicit ClearButton(QLineEdit *edit)
        : QObject(edit), edit(edit), action(edit->addAction(makeClearIcon(), QLineEdit::TrailingPosition))
    {
        action->setObjectName(QStringLiteral("clearAction"));
        action->setText(QStringLiteral("Очистить"));
        action->setToolTip(QStringLiteral("Очистить поле"));
        connect(action, &QAction::triggered, edit, &QLineEdit::clear);
        connect(edit, &QLineEdit::textChanged, this, &ClearButton::update);
        // A field made read-only keeps its text and loses the button.
        edit->installEventFilter(this);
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

void addClearButton(QLineEdit *edit)
{
    new ClearButton(edit);
}
