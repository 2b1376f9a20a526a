// The password dialog and the product pass it guards.
#include "dialogs/password_dlg.h"
#include "tests/dialogs/modal.h"
#include "tests/support/qstring_print.h"

#include "terminal/karvel_main.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::AnswerMessage;
using test::WhenModal;

enum class Close { Ok, Cancel, Enter, Escape };

// The stored password, what the operator types, how the dialog is closed, and whether the command
// should be recorded.
struct PassCase {
    const char* admin;
    const char* typed;
    Close close;
    bool recorded;
};

class ProductPass : public ::testing::TestWithParam<PassCase> { };

TEST_P(ProductPass, RecordsTheCommandOnlyForTheExactPassword)
{
    const auto [admin, typed, close, recorded] = GetParam();
    // A terminal object is passed to N2Click so its subStatus can be checked afterwards.
    TMain_Karvel terminal(5, "P", true);
    QString message;
    QPointer<QTimer> messageWait;
    // close and typed are copied into the action, which runs once the password dialog is modal.
    QPointer<QTimer> dialogWait = WhenModal([&, close = close, typed = typed](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->PasswordEdit()->insert(QString::fromUtf8(typed));
        // Only rejected entries get the wrong-password message, so the answer is armed just for
        // them.
        if (!recorded)
            messageWait = AnswerMessage(&message, dialog);
        switch (close) {
        case Close::Ok:
            dialog->OkButton()->click();
            break;
        case Close::Cancel:
            dialog->CancelButton()->click();
            break;
        case Close::Enter:
            // Return in the edit field closes the dialog as OK would; Escape at the next case
            // cancels it.
            QTest::keyClick(dialog->PasswordEdit(), Qt::Key_Return);
            break;
        case Close::Escape:
            QTest::keyClick(dialog->PasswordEdit(), Qt::Key_Escape);
            break;
        }
    });
    // N2Click returns true only for an exact match confirmed by OK or Return.
    EXPECT_EQ(N2Click(nullptr, QString::fromUtf8(admin), &terminal), recorded);
    EXPECT_EQ(terminal.subStatus, recorded ? 14 : 0);
    // Every unrecorded case, a cancelled dialog included, ends with the wrong-password message.
    EXPECT_EQ(message, recorded ? QString() : kWrongPasswordText);
    // A dialog or message that never came leaves nothing waiting for the next case.
    delete dialogWait.data();
    delete messageWait.data();
}

// Matches are exact: case, a trailing space and an empty entry against a set password all fail,
// and Cancel or Escape fail even with the right text.
INSTANTIATE_TEST_SUITE_P(Entries, ProductPass,
                         ::testing::Values(PassCase {"90876590876590876", "90876590876590876",
                                                     Close::Ok, true},
                                           PassCase {"Пароль", "Пароль", Close::Enter, true},
                                           PassCase {"", "", Close::Ok, true},
                                           PassCase {"Secret", "secret", Close::Ok, false},
                                           PassCase {"Пароль", "пароль", Close::Ok, false},
                                           PassCase {"Secret", "Secret ", Close::Ok, false},
                                           PassCase {"Secret", "", Close::Enter, false},
                                           PassCase {"Secret", "Secret", Close::Cancel, false},
                                           PassCase {"Secret", "Secret", Close::Escape, false},
                                           PassCase {"", "", Close::Cancel, false}));

TEST(ProductPass, NoSelectedTerminalAsksNothing)
{
    bool asked = false;
    // Registered in case a dialog does show; the callback closes it, so a wrong result cannot hang
    // the test.
    QPointer<QTimer> waiting = WhenModal([&](QWidget* w) {
        asked = true;
        w->close();
    });
    // With no terminal given, N2Click returns false without opening the dialog.
    EXPECT_FALSE(N2Click(nullptr, "x", nullptr));
    // Gives a dialog that was wrongly opened time to appear before asked is checked.
    QTest::qWait(50);
    EXPECT_FALSE(asked);
    delete waiting.data();
}

// The dialog comes up in the middle of the screen, wherever the window that asks is.
TEST(PasswordDlg, OpensCentredOnTheScreenNotOverItsParent)
{
    QWidget owner;
    owner.setGeometry(0, 0, 300, 200); // a line window in the top left corner
    owner.show();
    QRect shown;
    QRect screen;
    QPointer<QTimer> messageWait;
    QPointer<QTimer> waiting = WhenModal([&](QWidget* w) {
        shown = w->geometry();
        screen = w->screen()->availableGeometry();
        messageWait = AnswerMessage(nullptr, w); // the wrong-password message after it
        w->close();
    });
    // Closing the dialog without OK is a refusal, so the pass is not granted.
    EXPECT_FALSE(AskProductPass(&owner, QStringLiteral("x")));
    ASSERT_FALSE(shown.isNull());
    // Within the window frame's few pixels of the centre.
    EXPECT_LE((shown.center() - screen.center()).manhattanLength(), 8)
        << "dialog at " << shown.x() << "," << shown.y() << ", screen centre "
        << screen.center().x() << "," << screen.center().y();
    delete waiting.data();
    delete messageWait.data();
}

TEST(PasswordDlg, ShowsOneStarPerCharacterAndGivesTheTextAsTyped)
{
    TPasswordDlg dialog;
    // Four characters are typed and one more is inserted, five in all, so five stars are
    // displayed.
    QTest::keyClicks(dialog.PasswordEdit(), QStringLiteral("a1 x"));
    dialog.PasswordEdit()->insert(QStringLiteral("Б"));
    EXPECT_EQ(dialog.PasswordEdit()->displayText(), QStringLiteral("*****"));
    EXPECT_EQ(dialog.GetPassword(), QStringLiteral("a1 xБ"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Введите парль"));
    // Applying CryptPsw twice gives back this input, so the function undoes itself here.
    EXPECT_EQ(TPasswordDlg::CryptPsw(TPasswordDlg::CryptPsw(QStringLiteral("Пароль"))),
              QStringLiteral("Пароль"));
}

} // namespace
} // namespace karvel
