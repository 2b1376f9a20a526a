// The MQTT settings window on the offscreen platform, with the real store file.
#include "dialogs/mqtt_settings_dlg.h"
#include "dialogs/port_parametrs.h"
#include "settings/config_store.h"
#include "settings/mqtt_settings.h"
#include "tests/dialogs/modal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::AnswerMessage;
using test::WhenModal;

// Stored opens a second store on the dialog's file and loads it, so the tests see only what the
// dialog actually wrote there.
class MqttDialog : public ::testing::Test {
protected:
    TMqttSettings Stored() const
    {
        TConfigStore store(path);
        return LoadMqttSettings(store);
    }
    QTemporaryDir dir;
    QString path = dir.filePath("Karvel_net.reg");
};

TEST_F(MqttDialog, AStoreWithoutSettingsShowsTheDefaultsOffAndTheLinkState)
{
    TMqttSettingsDlg dialog(path);
    // StatusText is the callback the dialog asks for its status line. The test supplies the text
    // and checks it shows in the Status label.
    dialog.StatusText = [] { return QStringLiteral("MQTT: выключено"); };
    ASSERT_TRUE(dialog.ShowData());
    // An empty store gives controls that read back as default settings.
    EXPECT_EQ(dialog.FromControls(), TMqttSettings {});
    // Host is enabled only while Enabled is checked, and the CA file only while TLS is checked as
    // well.
    EXPECT_FALSE(dialog.Host()->isEnabled());
    EXPECT_FALSE(dialog.CaFile()->isEnabled());
    EXPECT_EQ(dialog.Status()->text(), QStringLiteral("MQTT: выключено"));
    dialog.Enabled()->setChecked(true);
    EXPECT_TRUE(dialog.Host()->isEnabled());
    EXPECT_FALSE(dialog.CaFile()->isEnabled()); // only with TLS
    dialog.Tls()->setChecked(true);
    EXPECT_TRUE(dialog.CaFile()->isEnabled());
}

TEST_F(MqttDialog, SettingsThatCannotWorkAreNamedAndNothingIsStored)
{
    TMqttSettingsDlg dialog(path);
    QString message;
    // The lambda runs once the dialog's modal loop is up. AnswerMessage captures the text of the
    // message box raised by Save, and reject then ends the loop, so Run returns false.
    WhenModal([&](QWidget*) {
        dialog.Enabled()->setChecked(true);
        dialog.Tls()->setChecked(true); // without a CA file
        AnswerMessage(&message, &dialog);
        dialog.SaveButton()->click();
        dialog.reject();
    });
    EXPECT_FALSE(dialog.Run());
    EXPECT_EQ(message, QStringLiteral("Для TLS укажите файл сертификата центра сертификации"));
    // The store still reads as defaults, so a failed check writes no value.
    EXPECT_EQ(Stored(), TMqttSettings {});
}

// The outer WhenModal runs inside the parameters window. The inner one runs inside the MQTT dialog
// opened by MqttButton, and is registered before the click that opens it.
TEST_F(MqttDialog, SavedFromTheCommunicationParametersWindowAndTheMqttSideIsRestarted)
{
    TPortParametrs window(path);
    int restarts = 0;
    // MqttSaved is called on each save from the MQTT dialog; one save gives one restart.
    window.MqttSaved = [&] { ++restarts; };
    window.MqttStatus = [] { return QStringLiteral("MQTT: подключено к 127.0.0.1:1883"); };
    QString status;
    WhenModal([&](QWidget*) {
        WhenModal(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<TMqttSettingsDlg*>(w);
                ASSERT_NE(dialog, nullptr);
                status = dialog->Status()->text();
                dialog->Enabled()->setChecked(true);
                // The host is typed with spaces around it and is stored as "broker.plant".
                dialog->Host()->setText(" broker.plant ");
                dialog->Port()->setValue(8883);
                dialog->User()->setText("station-1");
                dialog->Password()->setText("pw");
                dialog->Prefix()->setText("plant/karvel");
                // Index 0 keeps accountingAck true and enables AckTimeout. Index 1 stores
                // accountingAck false and disables the timeout.
                EXPECT_EQ(dialog->Delivered()->currentIndex(), 0) << "accounting's word";
                EXPECT_TRUE(dialog->AckTimeout()->isEnabled());
                dialog->Delivered()->setCurrentIndex(1); // a consumer that cannot acknowledge
                EXPECT_FALSE(dialog->AckTimeout()->isEnabled()) << "nothing to wait for";
                dialog->SaveButton()->click();
            },
            &window);
        window.MqttButton()->click();
        window.CancelButton()->click();
    });
    // The parameters window is cancelled, yet the MQTT values are stored. Saving in the inner
    // dialog does not wait for the outer window's OK.
    EXPECT_FALSE(window.Run()); // the window itself was cancelled
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(status, QStringLiteral("MQTT: подключено к 127.0.0.1:1883"));
    TMqttSettings expected;
    expected.enabled = true;
    expected.host = "broker.plant";
    expected.port = 8883;
    expected.user = "station-1";
    expected.password = "pw";
    expected.topicPrefix = "plant/karvel";
    expected.accountingAck = false;
    EXPECT_EQ(Stored(), expected);
}

} // namespace
} // namespace karvel
