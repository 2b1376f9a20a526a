// The line composition editor and the communication parameters window against the real
// store file in a temporary configuration folder.
#include "dialogs/form_edit_line.h"
#include "dialogs/port_parametrs.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "tests/dialogs/modal.h"
#include "tests/support/qstring_print.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::AnswerMessage;
using test::WhenModal;

class StoreFixture : public ::testing::Test {
protected:
    // A fatal failure here stops the test before its body, so no test runs without a usable
    // temporary folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The line keys as the first start writes them.
    void WriteLineDefaults()
    {
        // A store of its own is opened, written and flushed before any dialog or Store() call
        // reads the same file.
        TConfigStore store(path);
        for (int line = 1; line <= kLines; ++line) {
            // False here is what the editor shows as S200 checked; a save with S100 checked writes
            // true (see the second test).
            store.WriteBool(LineKey(line), "TerminalType", false);
            for (int slot = 1; slot <= kSlots; ++slot) {
                store.WriteInteger(LineKey(line), QString("NetNum%1").arg(slot), 0);
                store.WriteString(LineKey(line), QString("NameP%1").arg(slot),
                                  DefaultProductName(slot));
            }
        }
        // Flushing puts the values in the file, so the TConfigStore objects opened later on the
        // same path read them.
        store.Flush();
    }
    // Each call opens the file afresh, so checks see what was written to disk and not what the
    // dialog holds.
    TConfigStore Store() const { return TConfigStore(path); }

    QTemporaryDir dir;
    // The path is built from dir, so dir must stay declared above it; members are initialised in
    // declaration order.
    QString path = dir.filePath("Vistam/Karvel_net.reg");
};

class EditLine : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // Every line gets its defaults before each test, so the editor always finds complete keys
        // to load.
        WriteLineDefaults();
    }
    // Runs the dialog as the main window does; `act` is the operator.
    bool RunWith(std::function<void()> act)
    {
        // The action is queued before Run because Run blocks in its modal loop until the dialog
        // closes; the action runs inside that loop.
        WhenModal([act = std::move(act)](QWidget*) { act(); });
        return editor.Run();
    }
    QString Cell(int row, int column) const
    {
        const QTableWidgetItem* item = editor.Grid()->item(row, column);
        // A missing item yields a visible marker instead of a null dereference, so a failing
        // comparison shows the gap.
        return item ? item->text() : QStringLiteral("<empty>");
    }
    void SetCell(int row, int column, const QString& text)
    {
        // The item must already exist, as it does for every row the editor has loaded; no item is
        // created here.
        editor.Grid()->item(row, column)->setText(text);
    }

    // The editor is built when the fixture is, before SetUp writes the store, so it reads the
    // store only later, when it runs or shows its data.
    TFormEditLine editor {path};
};

QStringList Headers(const QTableWidget* grid)
{
    QStringList headers;
    // Each column needs a header item; texts are collected left to right.
    for (int c = 0; c < grid->columnCount(); ++c)
        headers << grid->horizontalHeaderItem(c)->text();
    return headers;
}

TEST_F(EditLine, FirstStartShowsTheDefaults)
{
    bool s200 = false;
    QStringList rows;
    EXPECT_FALSE(RunWith([&] {
        s200 = editor.S200()->isChecked();
        // Rows 0 and 29 are the first and last rows; the expected text shows row 29 holding slot
        // 30.
        for (int row : {0, 29})
            rows << Cell(row, 0) + "|" + Cell(row, 1) + "|" + Cell(row, 2);
        // Closing by Cancel without a save makes Run return false.
        editor.CancelButton()->click();
    }));
    EXPECT_TRUE(s200);
    EXPECT_EQ(rows, QStringList({"1|0|Продукт 1", "30|0|Продукт 30"}));
    EXPECT_EQ(Headers(editor.Grid()), QStringList({"№", "Сет.номер", "Продукт"}));
    EXPECT_EQ(editor.Grid()->columnWidth(1), 83);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Параметры линии"));
}

TEST_F(EditLine, SaveThenCancelStoresAndAsksForTheReload)
{
    EXPECT_TRUE(RunWith([&] {
        SetCell(3, 1, "17");
        SetCell(3, 2, "Ячмень");
        // Column 0 is rebuilt from the row position on the next load, so "99" never reaches the
        // store and row 4 reads "4" again.
        SetCell(3, 0, "99"); // shown, never stored
        editor.S100()->setChecked(true);
        editor.SaveButton()->click();
        // Save leaves the dialog open; Cancel closes it, and Run still returns true because this
        // opening saved.
        editor.CancelButton()->click();
    }));
    const TConfigStore store = Store();
    EXPECT_EQ(store.ReadInteger(LineKey(1), "NetNum4"), 17);
    EXPECT_EQ(store.ReadString(LineKey(1), "NameP4"), QStringLiteral("Ячмень"));
    // S100 checked is stored as TerminalType true.
    EXPECT_TRUE(store.ReadBool(LineKey(1), "TerminalType"));
    // The next opening shows what was stored, slot numbers included.
    QString row4;
    bool s100 = false;
    EXPECT_FALSE(RunWith([&] {
        row4 = Cell(3, 0) + "|" + Cell(3, 1) + "|" + Cell(3, 2);
        s100 = editor.S100()->isChecked();
        // Closing by the close box, with nothing saved in this opening, also gives false.
        editor.close(); // the close box
    }));
    EXPECT_EQ(row4, QStringLiteral("4|17|Ячмень"));
    EXPECT_TRUE(s100);
}

TEST_F(EditLine, CancelWithoutSaveStoresNothing)
{
    EXPECT_FALSE(RunWith([&] {
        SetCell(0, 1, "5");
        editor.CancelButton()->click();
    }));
    EXPECT_EQ(Store().ReadInteger(LineKey(1), "NetNum1"), 0);
}

TEST_F(EditLine, ALineChangeDropsUnsavedEditsAndTheResultFollowsTheLineShown)
{
    QString line2Net1;
    QString line1Net1Again;
    QString line1Net2;
    EXPECT_FALSE(RunWith([&] {
        SetCell(0, 1, "99"); // line 1, not saved
        editor.StepLine(+1); // to line 2: the edit is dropped
        line2Net1 = Cell(0, 1);
        SetCell(1, 1, "8");
        editor.SaveButton()->click(); // line 2 saved
        editor.StepLine(-1); // back to line 1: loaded again, not saved
        line1Net1Again = Cell(0, 1);
        line1Net2 = Cell(1, 1);
        editor.CancelButton()->click();
    }));
    EXPECT_EQ(line2Net1, "0");
    EXPECT_EQ(line1Net1Again, "0");
    EXPECT_EQ(line1Net2, "0");
    const TConfigStore store = Store();
    EXPECT_EQ(store.ReadInteger(LineKey(1), "NetNum1"), 0);
    EXPECT_EQ(store.ReadInteger(LineKey(2), "NetNum2"), 8);
    // The selector keeps its line between openings.
    EXPECT_EQ(editor.Line(), 1);
}

TEST_F(EditLine, TheSelectorStaysWithinOneToFour)
{
    // Loads the data without a modal loop, so the selector can be stepped directly.
    editor.ShowData();
    editor.StepLine(-1);
    EXPECT_EQ(editor.Edit1()->text(), "1");
    // Six steps up from 1 would reach 7; the selector stops at 4.
    for (int i = 0; i < 6; ++i)
        editor.StepLine(+1);
    EXPECT_EQ(editor.Edit1()->text(), "4");
    // The field cannot be typed into, so StepLine is the only way to change the line.
    EXPECT_TRUE(editor.Edit1()->isReadOnly());
}

TEST_F(EditLine, ANetworkNumberThatIsNoIntegerStopsTheSaveAtItsRow)
{
    QString message;
    // Run returns true because the rows before the bad one were written.
    EXPECT_TRUE(RunWith([&] {
        SetCell(0, 1, "3");
        SetCell(1, 1, "256");
        SetCell(2, 1, "abc");
        SetCell(3, 1, "4");
        editor.S100()->setChecked(true);
        // Armed before the click, because the message box raised by the save is modal; it records
        // the text and answers it.
        AnswerMessage(&message, &editor);
        // Rows are written in order: 3 and 256 are stored, "abc" in row 2 stops the save, and row
        // 3's 4 is never reached.
        editor.SaveButton()->click();
        editor.CancelButton()->click();
    }));
    EXPECT_EQ(message, QStringLiteral("\"abc\" - недопустимое целое значение"));
    const TConfigStore store = Store();
    // TerminalType is written even though the save stopped partway.
    EXPECT_TRUE(store.ReadBool(LineKey(1), "TerminalType"));
    EXPECT_EQ(store.ReadInteger(LineKey(1), "NetNum1"), 3);
    EXPECT_EQ(store.ReadInteger(LineKey(1), "NetNum2"), 256); // no range test
    EXPECT_EQ(store.ReadInteger(LineKey(1), "NetNum3"), 0);
    EXPECT_EQ(store.ReadInteger(LineKey(1), "NetNum4"), 0);
}

// Line 2 of the store as a hand edit may leave it; lines 1 and 3 are sound, and line 1
// differs from the defaults everywhere, so anything of it written into line 2 shows.
enum class Broken { NetNumMissing, NetNumIsText, KeyMissing };

class EditLineAfterAFailedLoad : public StoreFixture, public ::testing::WithParamInterface<Broken> {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        TConfigStore store(path);
        for (int line = 1; line <= kLines; ++line) {
            if (line == 2 && GetParam() == Broken::KeyMissing)
                continue;
            store.WriteBool(LineKey(line), "TerminalType", line == 1);
            for (int slot = 1; slot <= kSlots; ++slot) {
                const QString netNum = QString("NetNum%1").arg(slot);
                const QString name = QString("NameP%1").arg(slot);
                // NetNumIsText stores slot 7 as text, NetNumMissing leaves it out; every other
                // value is written as an integer.
                if (line == 2 && slot == 7 && GetParam() == Broken::NetNumIsText)
                    store.WriteString(LineKey(line), netNum, "7");
                else if (!(line == 2 && slot == 7 && GetParam() == Broken::NetNumMissing))
                    store.WriteInteger(LineKey(line), netNum, line == 1 ? 10 + slot : 0);
                store.WriteString(LineKey(line), name,
                                  line == 1 ? QString("Линия 1, %1").arg(slot)
                                            : DefaultProductName(slot));
            }
        }
        store.Flush();
    }

    TFormEditLine editor {path};
};

TEST_P(EditLineAfterAFailedLoad, OffersNoOtherLinesDataForSaving)
{
    QString message;
    bool line1SaveOn = false;
    bool line2SaveOn = true;
    bool line3SaveOn = false;
    QPointer<QTimer> messageWait;
    WhenModal([&](QWidget*) {
        line1SaveOn = editor.SaveButton()->isEnabled();
        messageWait = AnswerMessage(&message, &editor);
        editor.StepLine(+1); // line 2 does not load
        line2SaveOn = editor.SaveButton()->isEnabled();
        editor.BitBtn1Click(); // not even a direct call writes the grid
        editor.StepLine(+1); // line 3 loads again
        line3SaveOn = editor.SaveButton()->isEnabled();
        editor.CancelButton()->click();
    });
    // Run gives false because no line was saved.
    EXPECT_FALSE(editor.Run()); // nothing was saved: no reload
    // In the KeyMissing case no message comes, so the pending timer is deleted here rather than
    // left to fire during a later test.
    delete messageWait.data();

    EXPECT_TRUE(line1SaveOn);
    EXPECT_FALSE(line2SaveOn);
    EXPECT_TRUE(line3SaveOn);
    // A missing key raises no message, and moving away from that line does not create the key.
    if (GetParam() == Broken::KeyMissing) {
        EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        EXPECT_FALSE(Store().KeyExists(LineKey(2)));
        return;
    }
    EXPECT_TRUE(message.contains("NetNum7")) << message.toStdString();
    const TConfigStore store = Store();
    EXPECT_FALSE(store.ReadBool(LineKey(2), "TerminalType"));
    EXPECT_EQ(store.ReadInteger(LineKey(2), "NetNum1"), 0);
    EXPECT_EQ(store.ReadString(LineKey(2), "NameP1"), QStringLiteral("Продукт 1"));
}

// Gives each instance a readable name; the final return covers only values outside the three
// enumerators.
std::string BrokenName(const ::testing::TestParamInfo<Broken>& info)
{
    switch (info.param) {
    case Broken::NetNumMissing:
        return "NetNumMissing";
    case Broken::NetNumIsText:
        return "NetNumIsText";
    case Broken::KeyMissing:
        return "KeyMissing";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Stores, EditLineAfterAFailedLoad,
                         ::testing::Values(Broken::NetNumMissing, Broken::NetNumIsText,
                                           Broken::KeyMissing),
                         BrokenName);

// No defaults are written here, so each test starts from an empty store unless it writes one
// itself.
class PortParams : public StoreFixture {
protected:
    bool RunWith(std::function<void()> act)
    {
        WhenModal([act = std::move(act)](QWidget*) { act(); });
        return window.Run();
    }
    TPortParametrs window {path};
};

// With no stored record the window chooses nothing, and saving writes -1 for every port and speed.
TEST_F(PortParams, FirstSaveWritesNoneChosenForEveryLine)
{
    bool nothingChosen = true;
    bool allEnabled = true;
    EXPECT_TRUE(RunWith([&] {
        for (int line = 1; line <= 4; ++line)
            nothingChosen = nothingChosen && window.PortL(line)->currentIndex() == -1 &&
                window.SpeedL(line)->currentIndex() == -1;
        nothingChosen = nothingChosen && !window.RadioButton1()->isChecked() &&
            !window.RadioButton2()->isChecked() && !window.CheckBox1()->isChecked();
        // On a first start the sound choice and its field are enabled, unlike a loaded record
        // whose alarm box is off (see the alarm-box test).
        allEnabled = window.RadioButton1()->isEnabled() && window.Edit1()->isEnabled();
        window.SaveButton()->click();
    }));
    EXPECT_TRUE(nothingChosen);
    EXPECT_TRUE(allEnabled);
    const TConfigStore store = Store();
    for (int line = 1; line <= 4; ++line) {
        EXPECT_EQ(store.ReadInteger(kPortParamKey, QString("PortL%1").arg(line)), -1);
        EXPECT_EQ(store.ReadInteger(kPortParamKey, QString("SpeedL%1").arg(line)), -1);
    }
    EXPECT_FALSE(store.ReadBool(kPortParamKey, "SoundStop"));
    EXPECT_FALSE(store.ReadBool(kPortParamKey, "LogWr"));
    EXPECT_FALSE(store.ReadBool(kPortParamKey, "SoundMode"));
    EXPECT_EQ(store.ReadString(kPortParamKey, "SoundFileName"), QString());
}

TEST_F(PortParams, ChosenEntriesAreStoredAsPositionsAndReadBack)
{
    EXPECT_TRUE(RunWith([&] {
        // Entries are COM1 upwards, so position 2 is COM3; the list has nine entries.
        EXPECT_EQ(window.PortL(2)->itemText(2), "COM3");
        EXPECT_EQ(window.PortL(2)->count(), 9);
        window.PortL(2)->setCurrentIndex(2);
        window.SpeedL(2)->setCurrentIndex(1);
        window.CheckBox1()->setChecked(true);
        window.RadioButton2()->setChecked(true);
        // The chooser is replaced so Button1 opens no real file dialog; its return value goes into
        // Edit1.
        window.ChooseSoundFile = [](QWidget*) { return QStringLiteral("/home/op/Сигнал.wav"); };
        window.Button1()->click();
        window.SaveButton()->click();
    }));
    const TConfigStore store = Store();
    // Positions are stored, not texts: COM3 is 2 and the second speed, 19200 baud, is 1.
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "PortL2"), 2);
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "SpeedL2"), 1);
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "PortL1"), -1);
    EXPECT_TRUE(store.ReadBool(kPortParamKey, "SoundStop"));
    // RadioButton2 checked is stored as SoundMode false and is read back as RadioButton2 checked.
    EXPECT_FALSE(store.ReadBool(kPortParamKey, "SoundMode"));
    EXPECT_EQ(store.ReadString(kPortParamKey, "SoundFileName"),
              QStringLiteral("/home/op/Сигнал.wav"));

    // A new window (as at the next start) reads it all back.
    TPortParametrs again(path);
    // ShowData reports whether the stored record was read; a failed read would leave the checks
    // below meaningless.
    ASSERT_TRUE(again.ShowData());
    EXPECT_EQ(again.PortL(2)->currentText(), "COM3");
    EXPECT_EQ(again.SpeedL(2)->currentText(), QStringLiteral("19200 бод"));
    EXPECT_TRUE(again.RadioButton2()->isChecked());
    EXPECT_EQ(again.Edit1()->text(), QStringLiteral("/home/op/Сигнал.wav"));
}

TEST_F(PortParams, TheAlarmBoxEnablesTheSoundChoiceAndTheLogBoxRunsTheSameRule)
{
    {
        TConfigStore store(path);
        // Writes a complete record from default values; the inner block ends the store's life
        // before the window reads the file.
        WritePortParam(store, TPortParamValues {});
    }
    ASSERT_TRUE(window.ShowData());
    EXPECT_FALSE(window.RadioButton1()->isEnabled());
    EXPECT_FALSE(window.RadioButton2()->isEnabled());
    EXPECT_FALSE(window.Edit1()->isEnabled());
    EXPECT_TRUE(window.Button1()->isEnabled());
    // The default values choose RadioButton2 even while both radio buttons are disabled.
    EXPECT_TRUE(window.RadioButton2()->isChecked());
    // The log box runs the same enable rule, and with the alarm box off it keeps the sound field
    // disabled.
    QTest::mouseClick(window.CheckBox2(), Qt::LeftButton); // the log box changes nothing here
    EXPECT_FALSE(window.Edit1()->isEnabled());
    // Checking the alarm box enables the sound choice; unchecking it at the next click disables it
    // again, while Button1 stays enabled throughout.
    QTest::mouseClick(window.CheckBox1(), Qt::LeftButton);
    EXPECT_TRUE(window.RadioButton1()->isEnabled());
    EXPECT_TRUE(window.Edit1()->isEnabled());
    QTest::mouseClick(window.CheckBox1(), Qt::LeftButton);
    EXPECT_FALSE(window.Edit1()->isEnabled());
    EXPECT_TRUE(window.Button1()->isEnabled());
}

TEST_F(PortParams, CancelStoresNothingAndACancelledFileChoiceKeepsTheField)
{
    EXPECT_FALSE(RunWith([&] {
        window.PortL(1)->setCurrentIndex(4);
        window.Edit1()->setText("keep");
        // An empty string from the chooser stands for a cancelled choice, so the field keeps
        // "keep".
        window.ChooseSoundFile = [](QWidget*) { return QString(); };
        window.Button1()->click();
        EXPECT_EQ(window.Edit1()->text(), "keep");
        window.CancelButton()->click();
    }));
    EXPECT_FALSE(Store().KeyExists(kPortParamKey));
    // The widgets keep their state in the window object; only a new load resets them.
    EXPECT_EQ(window.PortL(1)->currentIndex(), 4); // kept until the next opening reloads
}

TEST_F(PortParams, AKeyLackingAValueIsReportedAndTheWindowNotShown)
{
    {
        TConfigStore store(path);
        // Only PortL1 is written, so the load fails at the next value read, PortL2.
        store.WriteInteger(kPortParamKey, "PortL1", 0);
        store.Flush();
    }
    QString message;
    // Armed before Run because the load failure is reported before any window shows; no parent is
    // given.
    AnswerMessage(&message);
    // A failed load returns false without running the window.
    EXPECT_FALSE(window.Run());
    EXPECT_TRUE(message.contains("PortL2")) << message.toStdString();
}

TEST_F(PortParams, RS485ModeIsStoredPerLineAndAStoreWithoutItReadsAsOff)
{
    {
        // A store written before the mode existed: the twelve values only.
        TConfigStore store(path);
        TPortParamValues older;
        older.port = {0, 1, 2, 3};
        // Eight port and speed values; the four below bring the total to twelve, with no RS485
        // keys.
        for (const auto& [name, value] :
             std::initializer_list<std::pair<const char*, int>> {{"PortL1", 0},
                                                                 {"PortL2", 1},
                                                                 {"PortL3", 2},
                                                                 {"PortL4", 3},
                                                                 {"SpeedL1", 1},
                                                                 {"SpeedL2", 1},
                                                                 {"SpeedL3", 1},
                                                                 {"SpeedL4", 1}})
            store.WriteInteger(kPortParamKey, name, value);
        store.WriteBool(kPortParamKey, "SoundStop", false);
        store.WriteBool(kPortParamKey, "LogWr", false);
        store.WriteBool(kPortParamKey, "SoundMode", false);
        store.WriteString(kPortParamKey, "SoundFileName", "");
        store.Flush();
    }
    EXPECT_TRUE(RunWith([&] {
        for (int line = 1; line <= 4; ++line)
            EXPECT_FALSE(window.Rs485L(line)->isChecked()) << line;
        // A checked box is saved as 1 and an unchecked one as 0, for every line.
        window.Rs485L(3)->setChecked(true);
        window.SaveButton()->click();
    }));
    const TConfigStore store = Store();
    for (int line = 1; line <= 4; ++line)
        EXPECT_EQ(store.ReadInteger(kPortParamKey, QString("RS485L%1").arg(line)),
                  line == 3 ? 1 : 0);

    TPortParametrs again(path);
    ASSERT_TRUE(again.ShowData());
    EXPECT_TRUE(again.Rs485L(3)->isChecked());
    EXPECT_FALSE(again.Rs485L(1)->isChecked());
}

// The RS-485 delays per line: a store without them (older, or written before the delays
// existed) reads as 0 and saves them; values outside 0..100 read as the nearest end.
TEST_F(PortParams, RS485DelaysAreStoredPerLineAndMissingOnesReadAsZero)
{
    {
        // The twelve values of an older store, and one delay edited by hand.
        TConfigStore store(path);
        // Ports 0..3 and speed position 1 for the four lines; no delay keys except the one below.
        for (int line = 1; line <= 4; ++line) {
            store.WriteInteger(kPortParamKey, QString("PortL%1").arg(line), line - 1);
            store.WriteInteger(kPortParamKey, QString("SpeedL%1").arg(line), 1);
        }
        store.WriteBool(kPortParamKey, "SoundStop", false);
        store.WriteBool(kPortParamKey, "LogWr", false);
        store.WriteBool(kPortParamKey, "SoundMode", false);
        store.WriteString(kPortParamKey, "SoundFileName", "");
        // 5000 lies beyond the 0..100 range, so it is read as 100 and saved back as 100.
        store.WriteInteger(kPortParamKey, "RS485DelayAfterL4", 5000);
        store.Flush();
    }
    EXPECT_TRUE(RunWith([&] {
        for (int line = 1; line <= 3; ++line) {
            EXPECT_EQ(window.Rs485BeforeL(line)->value(), 0) << line;
            EXPECT_EQ(window.Rs485AfterL(line)->value(), 0) << line;
        }
        EXPECT_EQ(window.Rs485AfterL(4)->value(), 100);
        window.Rs485BeforeL(2)->setValue(3);
        window.Rs485AfterL(2)->setValue(12);
        window.SaveButton()->click();
    }));
    const TConfigStore store = Store();
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "RS485DelayBeforeL2"), 3);
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "RS485DelayAfterL2"), 12);
    // A delay missing from the store is read as 0 and then written out as 0.
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "RS485DelayAfterL1"), 0);
    EXPECT_EQ(store.ReadInteger(kPortParamKey, "RS485DelayAfterL4"), 100);
}

TEST_F(PortParams, TheChosenDeviceIsLinkedToThePortNumber)
{
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // The link folder is derived from this variable, so the link lands under the temporary folder;
    // the previous value is put back at the end.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString device = dir.filePath("adapter"); // stands for /dev/serial/by-id/...
    // The device list is replaced by one fake device, so the test does not depend on the machine's
    // adapters.
    window.ListDevices = [&] {
        return QList<TPortDevice> {{device, "usb-Maker_Adapter (Maker, № 42)"}};
    };
    ASSERT_TRUE(window.ShowData());
    EXPECT_EQ(window.LinkDevice()->count(), 2) << "the on-board choice and the one device";
    EXPECT_EQ(window.LinkDevice()->currentText(), "usb-Maker_Adapter (Maker, № 42)");
    // Before linking, COM3 points to the on-board port /dev/ttyS2, which is one below the COM
    // number.
    EXPECT_EQ(window.LinkPort()->itemText(2), "COM3 → /dev/ttyS2");
    window.LinkPort()->setCurrentIndex(2);
    // Writes the link Vistam/dosdevices/com3 to the chosen device and refreshes the port entry and
    // the state text.
    window.LinkButton()->click();

    EXPECT_EQ(QFileInfo(dir.filePath("Vistam/dosdevices/com3")).symLinkTarget(), device);
    EXPECT_EQ(window.LinkPort()->itemText(2), "COM3 → " + device);
    EXPECT_TRUE(window.LinkState()->text().startsWith("COM3 → " + device))
        << window.LinkState()->text().toStdString();
    qputenv("XDG_CONFIG_HOME", previous);
}

} // namespace
} // namespace karvel
