// The main window's toolbar and alarm sound, with no line and no accounting server: the
// silence button in its place from the start, its answer when no sound file is open, and
// an alarm sound that fails in the middle.
#include "app/alarm_sound.h"
#include "app/main_window.h"
#include "app/set_aside_model.h"
#include "app/state_window.h"
#include "dialogs/password_dlg.h"
#include "tests/windows/answer_message_boxes.h"
#include "tests/windows/skip_settle_waits.h"

#include "app/cp1251.h"
#include "tests/sound/sound_files.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace karvel {
namespace {

// Each field becomes one store value written by StoreText: SoundStop, SoundMode and SoundFileName,
// with true written as dword 1 and false as dword 0.
struct SoundOptions {
    bool soundStop; // alarm on
    bool soundMode; // beeper instead of the sound file
    bool withFile; // a playable sound file is configured
};

// A store without terminals or accounting server, with the alarm options given.
QString StoreText(const SoundOptions& sound, const QString& soundFile)
{
    const QString root = "[HKEY_CURRENT_USER\\Software\\Vistam\\Karvel_net\\";
    // The text follows a registry export: the editor header, a blank line, then a Control section
    // whose Name and Password values are both empty.
    QStringList out {"Windows Registry Editor Version 5.00",
                     "",
                     root + "Control]",
                     "\"Name\"=\"\"",
                     "\"Password\"=\"\"",
                     ""};
    // Four line sections, each with TerminalType 0 and thirty slots of NetNum 0 and a product
    // named "Продукт 1" to "Продукт 30".
    for (int n = 1; n <= 4; ++n) {
        out << root + QString("Line%1]").arg(n) << "\"TerminalType\"=dword:00000000";
        for (int i = 1; i <= 30; ++i)
            out << QString("\"NetNum%1\"=dword:00000000").arg(i)
                << QString("\"NameP%1\"=\"Продукт %1\"").arg(i);
        out << "";
    }
    out << root + "PortParam]";
    // PortL is n - 1 padded to eight digits with '0', so n = 3 gives dword:00000002; every line
    // gets speed 1.
    for (int n = 1; n <= 4; ++n)
        out << QString("\"PortL%1\"=dword:%2").arg(n).arg(n - 1, 8, 10, QChar('0'))
            << QString("\"SpeedL%1\"=dword:00000001").arg(n);
    // The alarm options close the PortParam section; when withFile is false, SoundFileName is
    // written as an empty string.
    out << QString("\"SoundStop\"=dword:%1").arg(sound.soundStop ? "00000001" : "00000000")
        << "\"LogWr\"=dword:00000001"
        << QString("\"SoundMode\"=dword:%1").arg(sound.soundMode ? "00000001" : "00000000")
        << QString("\"SoundFileName\"=\"%1\"").arg(sound.withFile ? soundFile : QString()) << "";
    // Lines are joined with "\r\n", so every line ends the Windows way.
    return out.join("\r\n");
}

class MainWindow : public ::testing::Test {
protected:
    // Every file is written before TForm1 is built because the options name their paths. The
    // message box answerer starts before the window exists, so any box shown while it is built or
    // while CreateWindows runs is answered and recorded in messages.
    void Start(const SoundOptions& sound)
    {
        ASSERT_TRUE(home.isValid());
        // Pointing XDG_CONFIG_HOME at the temporary directory keeps anything the program writes to
        // the user's config inside it; the autostart test looks for its entry under home.path() +
        // "/autostart".
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QDir().mkpath(home.path() + "/Vistam");
        QDir().mkpath(home.path() + "/prog");
        const QString wav = home.path() + "/alarm.wav";
        QFile wavFile(wav);
        ASSERT_TRUE(wavFile.open(QIODevice::WriteOnly));
        // Writes a tone WAV so that the file the store names is one the player can open.
        wavFile.write(test::ToneWav(300));
        wavFile.close();
        QFile store(home.path() + "/Vistam/Karvel_net.reg");
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write(StoreText(sound, wav).toUtf8());
        store.close();
        test::AnswerMessageBoxes(boxCloser, messages, 20);
        TCoreOptions options;
        options.programDir = home.path() + "/prog";
        options.storePath = home.path() + "/Vistam/Karvel_net.reg";
        // Zeroes both port settle waits so a case does not sit through them.
        test::SkipSettleWaits(options);
        window = std::make_unique<TForm1>(options);
        window->show();
        window->CreateWindows();
        // removeAll drops every copy of the notice, so messages then holds only what a test's own
        // steps cause.
        messages.removeAll(TMainCore::kNotConfigured); // no accounting server configured
    }
    // The window is destroyed here, while the temporary directory and the box answerer still
    // exist.
    void TearDown() override { window.reset(); }

    // Reads prog/log.txt as CP1251 and splits it on "\r\n", dropping empty pieces; a log that
    // cannot be opened counts as no lines.
    QStringList LogLines() const
    {
        QFile log(home.path() + "/prog/log.txt");
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return FromCp1251(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }

    QTemporaryDir home;
    QTimer boxCloser;
    QStringList messages;
    std::unique_ptr<TForm1> window;
};

TEST_F(MainWindow, TheSilenceButtonHasItsPlaceInTheRowFromTheStart)
{
    Start({true, false, true});
    const QStringList row {"L1Btn",        "L2Btn",   "L3Btn",      "L4Btn", "EditLineBtn",
                           "ComPortEdBtn", "BitBtn1", "NoSoundBtn", "LogBtn"};
    // Starting at -1 lets the first button sit at x = 0; each later button must be strictly to the
    // right of the one before, so the names must appear in left-to-right order.
    int previousX = -1;
    for (const QString& name : row) {
        QToolButton* button = window->Button(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        EXPECT_TRUE(button->isVisible()) << name.toStdString();
        const int x = button->mapTo(window.get(), QPoint(0, 0)).x();
        EXPECT_GT(x, previousX) << name.toStdString() << " out of its place in the row";
        previousX = x;
    }
    // The silence button keeps a fixed size in the row.
    EXPECT_EQ(window->Button("NoSoundBtn")->size(), QSize(58, 47));
}

// The menu's switch puts the desktop starter into the user's autostart folder, and takes
// it out again.
TEST_F(MainWindow, StartingWithTheSessionIsSwitchedFromTheMenu)
{
    Start({true, false, true});
    const QString entry = home.path() + "/autostart/karvel-net.desktop";
    auto* action = window->findChild<QAction*>("AutostartAction");
    ASSERT_NE(action, nullptr);
    // The store starts without the autostart entry, so the switch starts unchecked; each trigger
    // then flips both the file and the check mark.
    EXPECT_FALSE(action->isChecked());
    action->trigger();
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=karvel-net-start\n"));
    EXPECT_TRUE(action->isChecked());
    action->trigger();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(action->isChecked());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" / ").toStdString();
}

struct SilenceCase {
    SoundOptions sound;
    QStringList messages;
};

class SilenceButton : public MainWindow, public ::testing::WithParamInterface<SilenceCase> { };

TEST_P(SilenceButton, AnswersAsThePlayerDoes)
{
    Start(GetParam().sound);
    // The start must be silent, so the comparison after the click counts only the click's own
    // answers.
    ASSERT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    window->Button("NoSoundBtn")->click(); // a message box is modal: answered by now
    EXPECT_EQ(messages, GetParam().messages);
}

// Beeper mode, and the alarm switched off in either mode, make the button answer kNoDeviceOpen;
// only an enabled alarm with an open file answers nothing.
INSTANTIATE_TEST_SUITE_P(
    Modes, SilenceButton,
    ::testing::Values(SilenceCase {{true, true, false}, {TAlarmSound::kNoDeviceOpen}}, // beeper
                      SilenceCase {{false, false, true}, {TAlarmSound::kNoDeviceOpen}}, // off
                      SilenceCase {{false, true, false}, {TAlarmSound::kNoDeviceOpen}}, // off
                      SilenceCase {{true, false, true}, {}})); // file open, nothing plays

TEST_F(MainWindow, AnAlarmSoundThatFailsIsShownLoggedAndBeeped)
{
    Start({true, false, true});
    ASSERT_TRUE(window->Sound().IsOpen());
    // Counting first lets the test require exactly one new log line.
    const int logLinesBefore = static_cast<int>(LogLines().size());
    EXPECT_FALSE(window->statusBar()->isVisible());

    // What the player reports when the audio output gives out while the alarm plays.
    emit window->Sound().PlayFailed(QStringLiteral("Ошибка вывода звука"));

    EXPECT_EQ(window->Sound().Beeps(), 1); // this alarm goes on as a beep
    EXPECT_TRUE(window->AlarmStatus().contains("Ошибка вывода звука"))
        << window->AlarmStatus().toStdString();
    EXPECT_TRUE(window->statusBar()->isVisible());
    const QStringList log = LogLines();
    ASSERT_EQ(log.size(), logLinesBefore + 1);
    // The new line ends with the failure text after the "  -  " separator.
    EXPECT_TRUE(log.back().endsWith("  -  Сбой звука тревоги: Ошибка вывода звука"))
        << log.back().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << "no message box stops the operator";

    // The silence button acknowledges it.
    window->Button("NoSoundBtn")->click();
    EXPECT_TRUE(window->AlarmStatus().isEmpty());
    EXPECT_FALSE(window->statusBar()->isVisible());
}

// The changes set aside, answered from the state window over the program's own ledger:
// an answer for many names their number first, discarding needs the administrator
// password (empty in this store), and each answer reaches the ledger in one call.
class SetAsideAnswers : public MainWindow {
protected:
    void SetUp() override
    {
        // With the alarm off and no sound file, no sound message interferes with these cases.
        Start({false, false, false});
        ASSERT_TRUE(other.Open((home.path() + "/prog/" + ledger::kFileName).toStdString(), "t"));
        other.SetSinks({ledger::TSink::Dbus});
        // n % 3 cycles through wheat, oats and peas, ten changes each. Only n == 29, a peas
        // change, is held after a break.
        for (int n = 0; n < 30; ++n)
            Book(n % 3 == 0 ? "Пшеница" : n % 3 == 1 ? "Овес" : "Горох", n == 29);
        // The windows tests' own answerer accepts every box; these cases say yes or no.
        boxCloser.stop();
        QObject::connect(&answerer, &QTimer::timeout, [this] { Answer(); });
        answerer.start(20);
        window->LogBtnClick();
    }

    void Book(const std::string& product, bool heldAfterBreak)
    {
        TLedgerChange change;
        change.bookedAtMs = 1'700'000'000'000;
        change.line = 1;
        change.netNum = 5;
        change.product = product;
        change.countC = 10;
        change.holdReason = "refused";
        if (heldAfterBreak)
            change.breakKind = ledger::TBreakKind::Held;
        ASSERT_TRUE(other.Append(change)) << other.LastError();
    }

    // Polled every 20 ms. A password dialog gets the typed text and is accepted. A message box has
    // its text recorded; a yes/no box is answered by confirm, and any other box, such as the
    // wrong-password notice, is accepted.
    void Answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dlg = qobject_cast<TPasswordDlg*>(modal)) {
            ++passwordsAsked;
            dlg->PasswordEdit()->setText(typed);
            dlg->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->text();
            if (box->button(QMessageBox::Yes))
                box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
            else
                box->accept();
        }
    }

    int64_t SetAside(const std::string& product = {})
    {
        // An empty product counts every set-aside change; the checks below expect 20 left in all
        // after ten oats changes go.
        return other.CountSetAside({0, 0, 0, product});
    }
    int64_t Discarded()
    {
        return other.CountInState(ledger::TSink::Dbus, ledger::TDeliveryState::Discarded);
    }

    TLedger other; // a second connection to the program's ledger
    QTimer answerer;
    QStringList asked;
    int passwordsAsked = 0;
    bool confirm = true;
    QString typed;
};

TEST_F(SetAsideAnswers, DiscardAllForAProductTakesItsChangesOnlyAfterTheNumberAndThePassword)
{
    TLogFrm& state = window->StateWindow();
    ASSERT_EQ(window->SetAsideList().rowCount(), 30);
    EXPECT_TRUE(state.SetAsideTitle().startsWith("Отложенные изменения (30)"));
    // Row 1 is expected to hold an oats change, as the ChosenScope assertion below checks.
    state.SetAsideTable()->selectRow(1); // oats
    state.ScopeBox()->setCurrentIndex(1);
    ASSERT_EQ(state.ChosenScope().product, "Овес");
    // 10 is the oats third of the thirty booked changes.
    const QString question = "Отложенных изменений (продукт «Овес»): 10.\nОтбросить их?";

    struct Step {
        const char* what;
        bool confirm;
        QString typed;
        QStringList asked;
        int passwordsAsked;
        int64_t oatsLeft;
    };
    // The steps run in order on the same ledger. Declining asks no password and keeps all 10. A
    // wrong password adds the wrong-password notice and keeps them. Only the empty password
    // discards them.
    const Step steps[] = {
        {"declined", false, "", {question}, 0, 10},
        {"a wrong password", true, "wrong", {question, kWrongPasswordText}, 1, 10},
        {"confirmed with the password", true, "", {question}, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        asked.clear();
        passwordsAsked = 0;
        confirm = step.confirm;
        typed = step.typed;
        state.DiscardAllButton()->click();
        EXPECT_EQ(asked, step.asked);
        EXPECT_EQ(passwordsAsked, step.passwordsAsked);
        EXPECT_EQ(SetAside("Овес"), step.oatsLeft);
    }
    // Across all three steps, exactly the ten oats changes end up discarded.
    EXPECT_EQ(Discarded(), 10);
    EXPECT_EQ(SetAside(), 20) << "wheat and peas stay set aside";
    EXPECT_EQ(window->SetAsideList().rowCount(), 20) << "the list read again";
    EXPECT_TRUE(state.SetAsideTitle().startsWith("Отложенные изменения (20)"));
}

TEST_F(SetAsideAnswers, SendingAllAgainWithAHeldChangeAmongThemNeedsThePassword)
{
    TLogFrm& state = window->StateWindow();
    // Row 0 is the first wheat change, n = 0, which is not held.
    state.SetAsideTable()->selectRow(0);
    // One refused change goes again on the operator's word alone.
    state.SendAgainButton()->click();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(" / ").toStdString();
    EXPECT_EQ(passwordsAsked, 0);
    // That single change is no longer set aside, leaving 29.
    EXPECT_EQ(SetAside(), 29);

    // All of them: the held one among them needs the administrator.
    ASSERT_EQ(state.ChosenScope().product, "") << "all is the first choice";
    state.SendAllAgainButton()->click();
    EXPECT_EQ(asked, QStringList {"Отложенных изменений (все): 29.\nОтправить их снова?"});
    EXPECT_EQ(passwordsAsked, 1);
    EXPECT_EQ(SetAside(), 0);
    // 30 waiting is the one sent alone plus the 29 sent together.
    EXPECT_EQ(other.CountInState(ledger::TSink::Dbus, ledger::TDeliveryState::Waiting), 30);
    EXPECT_EQ(window->SetAsideList().rowCount(), 0);
    EXPECT_FALSE(state.SetAsideShown());
}

} // namespace
} // namespace karvel
