// The framework's own texts in Russian from the system's Qt translations,
// and a program that still starts when they are missing.
#include "qttranslation.h"

#include "testenv.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// The accept button of a save dialog built from the framework's own widgets.
QString saveButtonText()
{
    QFileDialog dialog(nullptr, QStringLiteral("Сохранить КТГ как PNG"));
    // Must come before the search below: only Qt's own widget dialog is certain to hold a
    // QDialogButtonBox child to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    if (!buttons)
        return QString();
    // Falls back to the Open button when the box has no Save button. With neither, the null string
    // returned makes the caller's comparison fail rather than crash.
    QPushButton *accept = buttons->button(QDialogButtonBox::Save);
    if (!accept)
        accept = buttons->button(QDialogButtonBox::Open);
    // Drops the mnemonic mark, so "&Save" compares as "Save".
    return accept ? accept->text().remove(QLatin1Char('&')) : QString();
}

// The box is never shown: its buttons get their texts when it is built, so any translator must be
// installed before this call. Only Yes and No may be asked for, since button() returns null for a
// button the box lacks.
QString questionButtonText(QMessageBox::StandardButton which)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Очистка базы данных"), QString(),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(which)->text().remove(QLatin1Char('&'));
}

void removeAllTranslators()
{
    // Reaches only translators owned by the application object. The list is a separate copy of
    // pointers, so deleting children inside the loop does not disturb it.
    for (QTranslator *t : QCoreApplication::instance()->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

} // namespace

class TestQtTranslation : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every data row as well as every test, so no Russian translator is left to spoil
    // the English texts expected below.
    void cleanup() { removeAllTranslators(); }

    void frameworkTextsInRussian_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        QTest::newRow("save dialog") << QStringLiteral("save") << QStringLiteral("Сохранить");
        QTest::newRow("yes") << QStringLiteral("yes") << QStringLiteral("Да");
        QTest::newRow("no") << QStringLiteral("no") << QStringLiteral("Нет");
    }

    void frameworkTextsInRussian()
    {
        QFETCH(QString, what);
        QFETCH(QString, expected);
        // Checked first so that a missing system package is reported as such, not as a failure of
        // installQtTranslation.
        QVERIFY2(QFile::exists(systemQtTranslationsPath() + QStringLiteral("/qtbase_ru.qm")),
                 "the system's Russian Qt translation is not installed (scripts/setup.sh)");
        QVERIFY(installQtTranslation(*QCoreApplication::instance(), systemQtTranslationsPath()));
        const QString text = what == QLatin1String("save") ? saveButtonText()
                             : what == QLatin1String("yes") ? questionButtonText(QMessageBox::Yes)
                                                            : questionButtonText(QMessageBox::No);
        QCOMPARE(text, expected);
    }

    // Without the translation nothing fails: the texts stay the framework's.
    void missingTranslationLeavesEnglish()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        // Has to be registered before the call that warns. It also makes the warning compulsory:
        // the test fails if no message matches the pattern.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^installQtTranslation: no Russian Qt translation in")));
        QVERIFY(!installQtTranslation(*QCoreApplication::instance(), empty.path()));
        // A failed installation must not leave a translator object behind on the application.
        QVERIFY(QCoreApplication::instance()->findChildren<QTranslator *>().isEmpty());
        QCOMPARE(saveButtonText(), QStringLiteral("Save"));
        QCOMPARE(questionButtonText(QMessageBox::Yes), QStringLiteral("Yes"));
    }
};

BRIVANE_TEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
