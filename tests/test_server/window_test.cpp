/*
 * Tests the server's window and its lifetime rules without a bus. `TForm1` is checked for its
 * fixed layout, its line log and its clear button. A close guard built from a `TServerLifetime`
 * asks through an injected callback only while the `TObjectRegistry` holds objects.
 * `TServerLifetime` is shown to emit `EndRequested` only in Automation mode, only from the event
 * loop after the last release or after an unanswered first-object wait, and never when an object
 * exists at the time it checks.
 */
#include "test_server/close_warning.h"
#include "test_server/main_window.h"
#include "test_server/server_lifetime.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace karvel::server {
namespace {

TEST(WindowTest, LaysOutTheDesign)
{
    TForm1 form;
    EXPECT_EQ(form.windowTitle(),
              QStringLiteral("Тестовая программа для ПО \"Karvel_net\", Tolvik ZA_riz"));
    EXPECT_EQ(form.size(), QSize(681, 457));
    // Equal minimum and maximum sizes keep the window at one size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()); // not resizable
    EXPECT_EQ(form.pos(), QPoint(192, 107));
    EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 0, 681, 457));
    EXPECT_TRUE(form.GroupBox1->title().isEmpty());
    EXPECT_EQ(form.Memo1->geometry(), QRect(8, 16, 665, 385));
    EXPECT_FALSE(form.Memo1->isReadOnly());
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.BitBtn1->text(), QStringLiteral("Очистить"));
    EXPECT_EQ(form.BitBtn1->geometry(), QRect(256, 408, 153, 33));
}

TEST(WindowTest, LinesAreAppendedInOrderAndTheButtonClearsThem)
{
    TForm1 form;
    form.show();
    form.AppendLine(QStringLiteral("first"));
    form.AppendLine(QStringLiteral("first"));
    form.AppendLine(QStringLiteral("second"));
    // Duplicate lines are kept, and the lines are joined by '\n' with no newline at the end.
    EXPECT_EQ(form.MemoText(), QStringLiteral("first\nfirst\nsecond"));

    // A real mouse click goes through the button's own signal connection.
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(form.MemoText().isEmpty());

    form.AppendLine(QStringLiteral("after"));
    EXPECT_EQ(form.MemoText(), QStringLiteral("after"));
}

TEST(WindowTest, CloseWarningBoxAsksWithNoPreselected)
{
    const auto box = MakeCloseWarningBox(nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("COM Server Warning"));
    EXPECT_EQ(box->text(),
              QStringLiteral("There are still active COM objects in this application.  One or "
                             "more clients may have references to these objects, so manually "
                             "closing this application may cause those client application(s) "
                             "to fail.\n\nAre you sure you want to close this application?"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so pressing Enter answers No.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
}

struct CloseCase {
    int objects;
    bool answer; // what the user answers when asked
    bool asked; // was the box shown
    bool closes;
};

class CloseTest : public ::testing::TestWithParam<CloseCase> { };

TEST_P(CloseTest, ClosingWithLiveObjectsAsksFirst)
{
    const CloseCase c = GetParam();
    // Each `Create` adds one object for the client ":1.5", so `objects` sets how many are alive
    // when the window closes.
    TObjectRegistry registry(QStringLiteral("/KarvelC/DataControlServ"), {});
    for (int i = 0; i < c.objects; ++i)
        registry.Create(QStringLiteral(":1.5"));
    TServerLifetime lifetime(TStartMode::User, registry);
    TForm1 form;
    int asked = 0;
    // The callback stands in for the warning box. It counts how often it is asked and gives the
    // case's answer.
    form.SetCloseGuard(MakeCloseGuard(lifetime, &form, [&](QWidget* parent) {
        EXPECT_EQ(parent, &form);
        ++asked;
        return c.answer;
    }));
    form.show();
    // `close()` returns true only if the guard let the window close. With no objects it closes
    // without asking.
    EXPECT_EQ(form.close(), c.closes);
    EXPECT_EQ(form.isVisible(), !c.closes);
    EXPECT_EQ(asked, c.asked ? 1 : 0);
}

// The cases are: no objects, which closes without asking; one object answered No, which stays
// open; and two objects answered Yes, which closes.
INSTANTIATE_TEST_SUITE_P(Cases, CloseTest,
                         ::testing::Values(CloseCase {0, false, false, true},
                                           CloseCase {1, false, true, false},
                                           CloseCase {2, true, true, true}));

// The end is announced from the event loop, after the release has been answered.
void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(LifetimeTest, AServerTheBusStartedEndsWithItsLastObject)
{
    TObjectRegistry registry(QStringLiteral("/KarvelC/DataControlServ"), {});
    TServerLifetime lifetime(TStartMode::Automation, registry);
    QSignalSpy end(&lifetime, &TServerLifetime::EndRequested);
    const QString a = registry.Create(QStringLiteral(":1.5"));
    const QString b = registry.Create(QStringLiteral(":1.6"));
    registry.Release(a);
    Settle();
    EXPECT_EQ(end.count(), 0);
    registry.Release(b);
    // The release that empties the registry does not emit the signal inside the call itself.
    EXPECT_EQ(end.count(), 0); // not from inside the call
    Settle();
    EXPECT_EQ(end.count(), 1);
}

TEST(LifetimeTest, AnObjectCreatedBeforeTheNoticeKeepsTheServer)
{
    TObjectRegistry registry(QStringLiteral("/KarvelC/DataControlServ"), {});
    TServerLifetime lifetime(TStartMode::Automation, registry);
    QSignalSpy end(&lifetime, &TServerLifetime::EndRequested);
    // The only object is released and a new one is created before the event loop runs, so the
    // deferred check finds an object and stays silent.
    registry.Release(registry.Create(QStringLiteral(":1.5")));
    registry.Create(QStringLiteral(":1.6"));
    Settle();
    EXPECT_EQ(end.count(), 0);
}

TEST(LifetimeTest, AServerAUserStartedKeepsRunning)
{
    TObjectRegistry registry(QStringLiteral("/KarvelC/DataControlServ"), {});
    TServerLifetime lifetime(TStartMode::User, registry);
    QSignalSpy end(&lifetime, &TServerLifetime::EndRequested);
    registry.Release(registry.Create(QStringLiteral(":1.5")));
    Settle();
    EXPECT_EQ(end.count(), 0);
}

// A server the bus started for a client that then never asks for an object.
struct FirstObjectCase {
    TStartMode mode;
    bool objectAsked;
    bool ends;
};

class FirstObjectWait : public ::testing::TestWithParam<FirstObjectCase> { };

TEST_P(FirstObjectWait, NoObjectInTimeEndsAServerTheBusStarted)
{
    const auto [mode, objectAsked, ends] = GetParam();
    TObjectRegistry registry(QStringLiteral("/KarvelC/DataControlServ"), {});
    TServerLifetime lifetime(mode, registry);
    QSignalSpy end(&lifetime, &TServerLifetime::EndRequested);
    // The wait starts before any object exists. Creating an object right after it, within the 50
    // ms, cancels the end.
    lifetime.WaitForFirstObject(std::chrono::milliseconds(50));
    if (objectAsked)
        registry.Create(QStringLiteral(":1.5"));
    // Well past the wait: either the end came or it will not.
    EXPECT_EQ(end.wait(ends ? 5000 : 300), ends);
    EXPECT_EQ(end.count(), ends ? 1 : 0);
}

// Only a bus start with no object asked for ends. A user start never does.
INSTANTIATE_TEST_SUITE_P(Starts, FirstObjectWait,
                         ::testing::Values(FirstObjectCase {TStartMode::Automation, false, true},
                                           FirstObjectCase {TStartMode::Automation, true, false},
                                           FirstObjectCase {TStartMode::User, false, false}));

} // namespace
} // namespace karvel::server
