/*
 * Exercises the clear action that addClearButtons() puts into a line edit. Each test builds its
 * own edit, adds the button first and then finds the action by object name, reading its visibility
 * or triggering it. The data rows vary the text and whether read-only is set before or after it.
 */
#include "clearbutton.h"

#include "testenv.h"
#include "windowfixture.h"

#include <QAction>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

// The fields' clear button: there only while the field holds text the user
// may change, and emptying the field as typing would.
class TestClearButton : public QObject
{
    Q_OBJECT
private slots:
    void shownForEditableText_data();
    void shownForEditableText();
    void emptiesTheField();
};

namespace {

// Gives null when the edit has no action of that name.
QAction *clearAction(QLineEdit &edit)
{
    return edit.findChild<QAction *>(QStringLiteral("clearAction"));
}

} // namespace

void TestClearButton::shownForEditableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("readOnlyFirst");
    QTest::addColumn<bool>("shown");
    QTest::newRow("empty field") << QString() << false << false << false;
    QTest::newRow("text") << QStringLiteral("Иванова") << false << false << true;
    // Here the button has already appeared and must go away; in the next row it must not appear
    // when text arrives.
    QTest::newRow("text, then read-only") << QStringLiteral("Иванова") << true << false << false;
    QTest::newRow("read-only, then text") << QStringLiteral("Иванова") << true << true << false;
    // Spaces count as text: nothing is trimmed before the decision.
    QTest::newRow("only spaces") << QStringLiteral("  ") << false << false << true;
}

void TestClearButton::shownForEditableText()
{
    QFETCH(QString, text);
    QFETCH(bool, readOnly);
    QFETCH(bool, readOnlyFirst);
    QFETCH(bool, shown);
    QLineEdit edit;
    addClearButtons({&edit});
    if (readOnlyFirst)
        edit.setReadOnly(readOnly);
    edit.setText(text);
    edit.setReadOnly(readOnly);
    QVERIFY(clearAction(edit));
    QCOMPARE(clearAction(edit)->isVisible(), shown);
    QVERIFY(!clearAction(edit)->icon().isNull());
    // Editable again, the text's button comes back.
    edit.setReadOnly(false);
    // Only the text matters now, so the four rows with text show the button and the empty one does
    // not.
    QCOMPARE(clearAction(edit)->isVisible(), !text.isEmpty());
}

void TestClearButton::emptiesTheField()
{
    QLineEdit edit;
    addClearButtons({&edit});
    edit.setText(QStringLiteral("117"));
    // Attached after the text is set, so only the clearing is counted.
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    clearAction(edit)->trigger();
    QVERIFY(edit.text().isEmpty());
    QCOMPARE(changed.count(), 1);
    QVERIFY(!clearAction(edit)->isVisible());
}

BRIVANE_WINDOW_TEST_MAIN(TestClearButton)
#include "tst_clearbutton.moc"
