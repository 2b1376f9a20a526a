#pragma once
// Start-up, configuration loading, shutdown and the handlers every slot object calls,
// without any window: the windows call these and show what comes back.

#include "app/account_sink.h"
#include "app/chain_watch.h"
#include "app/change_book.h"
#include "app/core_options.h"
#include "app/disk_watch.h"
#include "app/ledger_upkeep.h"
#include "app/main_listener.h"
#include "app/state_lists.h"
#include "app/station_status.h"
#include "app/store_line_settings.h"
#include "app/work_log.h"
#include "mqtt/mqtt_station.h"

#include "line/line.h"
#include "terminal/karvel_main.h"
#include "terminal/line_list.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace karvel {

class TConfigStore;

class TMainCore : public QObject {
    Q_OBJECT
public:
    static inline const QString kNotConfigured =
        QStringLiteral("Программа несконфигурирована! Учет продукта невозможен!");

    explicit TMainCore(TCoreOptions options, TMainListener* listener = nullptr,
                       QObject* parent = nullptr);
    ~TMainCore() override;

    // Main window creation. Returns the texts of the message boxes to show, in order;
    // a failing step ends it (its text is the last one) and the remaining steps are
    // skipped.
    QStringList FormCreate();
    // Creates missing line keys, builds the four lists, reads the options. The error
    // text of the step that ended the load, if one did.
    std::optional<QString> LoadConfig();
    // Waits for the stopped ports to settle, then destroys every slot object.
    void FreeTerminals();
    // Program end: slot objects, accounting object, stop line of the log.
    void FormDestroy();

    // FormCreate with its texts shown through the listener's message boxes, then the four
    // lines started in their order.
    void StartUp();
    // A reload after an editor closed with OK: the lines cleared and stopped, the slot
    // objects freed and loaded again, the lines started again. False (after the message
    // box) when the load failed: the lines then stay stopped.
    bool Reload();

    // Line 1..4: its port, framing and polling, and what a window shows of it.
    TLine& Line(int line) { return *lines_.at(static_cast<size_t>(line - 1)); }

    // Handlers bound to the slot objects of line N (the line number is bound with them, so
    // one handler serves the four lines).
    void AddCountLine(int line, const std::string& product, uint8_t netNum, double countD,
                      double countC, const std::string& countDText, const std::string& countCText);
    // The same, from the slot object that booked it: its portions counter and place are
    // kept with the total, and the first booking after a break in polling is judged.
    void AddCountLine(int line, const TMain_Karvel& terminal, double countD, double countC,
                      const std::string& countDText, const std::string& countCText);
    // The first stable total of a terminal after a start or a break that books nothing.
    void FirstTotal(int line, const TMain_Karvel& terminal, double total);
    void ConnectFalse(int line, uint8_t netNum);
    void ConnectTrue(int line, uint8_t netNum);

    // The alarm sound failed while it played: one line in the work log, when it is open,
    // and the alarm's status line until the sound plays again or is silenced.
    void AlarmSoundFailed(const QString& error);
    void AlarmSoundBack() { SetSoundStatus(QString()); }
    // What the main window's status line says, and why.
    const TStationStatus& Status() const { return status_; }
    // An event of line N's port (lost, back, writes failing, another talker): one line in
    // the work log, when it is open.
    void LineEvent(int line, const QString& text);

    // The status text of a counter change.
    static QString CountStatusText(const QString& product, uint8_t netNum,
                                   const QString& countCText, const QString& countDText);

    const TLineList& LineList(int line) const { return lists_.at(line - 1); }
    const TLineList& LineList1() const { return lists_[0]; }
    const TLineList& LineList2() const { return lists_[1]; }
    const TLineList& LineList3() const { return lists_[2]; }
    const TLineList& LineList4() const { return lists_[3]; }
    // Empty (null) when there is no accounting object.
    TDbusSink* AccountServer() const { return accountServer_.get(); }
    // The ledger of booked changes; empty before FormCreate.
    TChangeBook* Book() const { return book_.get(); }
    const QString& StationId() const { return stationId_; }

    // The changes set aside for any sink (refused by the accounting server for good, or
    // held after a break in polling): their sequence numbers in order, a page of them from
    // `fromSeq` on, and the operator's answers for those a filter matches (one change, a
    // product, a line, a terminal, or all), each in one transaction; the number of
    // changes answered, -1 when the ledger failed.
    std::vector<int64_t> SetAsideSeqs() const;
    // Reads where accounting stands off the window thread; ShowAccounting follows.
    void RefreshAccountingSummary();
    std::vector<TLedgerDelivery> SetAsidePage(int64_t fromSeq, int limit) const;
    // Whether a change held after a break in polling is among them: it goes out again
    // only on the administrator's word.
    bool HeldAmong(const TChangeFilter& filter) const;
    // `admin`: the administrator password was given (a held change among them).
    int64_t SendAgain(const TChangeFilter& filter, bool admin = false);
    // Kept in the ledger as discarded; the caller has checked the administrator password.
    int64_t Discard(const TChangeFilter& filter);

    // The operator trail: an action of the operator (time, login and station's offset
    // filled in here) into the ledger, and its line into the work log; the row's id, 0 when
    // the ledger did not take it.
    int64_t RecordAction(TTrailRow row);
    // A command given to a terminal: recorded as given; its outcome follows as a row of its
    // own when the terminal tells it (TCommandOutcome). The tag to follow it under.
    uint64_t RecordCommand(int line, const TMain_Karvel& terminal, const std::string& action,
                           bool admin, std::string before = {}, std::string after = {});
    // An editor closed with OK changed the store: the values of `group` before it ran
    // against those now, as one trail row (nothing when nothing differs).
    void RecordStoreChange(const char* action, const std::map<QString, QString>& before,
                           const std::map<QString, QString>& after);
    // The state window's line of the last check of the ledger's chain (empty before one).
    const QString& ChainCheckLine() const { return chainCheckLine_; }
    // Checks the chain now (as at start and once a day); the listener hears of it.
    void CheckChain();
    // The desktop user the trail names.
    static std::string Login();
    const QString& AdminPassword() const { return adminPassword_; }
    bool LogFlg() const { return log_.IsOpen(); }
    bool SoundStop() const { return soundStop_; }
    bool SoundMode() const { return soundMode_; }
    const QString& SoundFileName() const { return soundFileName_; }
    TStateLists& StateLists() { return stateLists_; }
    const TCoreOptions& Options() const { return options_; }

    // The MQTT side, null when it is off. (Re)starts it from the store's settings: called
    // at start-up and after its settings window saved.
    TMqttStation* Mqtt() const { return mqtt_.get(); }
    void StartMqtt();

    // Set by the window layer: the dosing parameters window's Show, looked up at the
    // moment of the call, so it may be set after the lists are built.
    std::function<void(uint8_t pos, uint8_t eNum, const TDosageStructure&)> DozStructParShow;
    // Set by the sound layer: gives the player the alarm file and opens it; an error text
    // when that fails.
    std::function<std::optional<QString>(const QString& file)> OpenSoundFile;

private:
    void CommandEnded(uint64_t tag, TCommandOutcome outcome);
    // The commands given and not yet ended, by their trail row's id.
    std::map<uint64_t, TTrailRow> openCommands_;
    void ReadControl(TConfigStore& store, QString& progId);
    void OpenBook(bool withAccounting);
    void StartLedgerCare();
    bool MqttEnabled() const;
    void CreateAccountServer(const QString& progId);
    void AccountingSetAside(const TDbusSink::TSetAsideBatch& batch);
    void AccountingSlow(bool slow, const TLedgerChange& change);
    void SetAsideAnswered();
    void AccountingRejected(int count, const QString& reason);
    void CallConnect();
    void WriteLineDefaults(TConfigStore& store);
    void LoadLine(TConfigStore& store, int line);
    void SeedFromBook(int line, TMain_Karvel& terminal);
    void BookAfterBreak(int line, const TMain_Karvel& terminal, TLedgerChange& change,
                        QString& countDText);
    TTerminalMark MarkOf(int line, const TMain_Karvel& terminal, double total) const;
    void MarkConnectedSeen();
    void WakeSinks();
    void BookChange(TLedgerChange& change, const QString& countDText, const QString& countCText);
    std::unique_ptr<TMain_Karvel> MakeSlot(int line, uint8_t netNum, const QString& product,
                                           bool sTypeMeh);
    void ReadOptions(TConfigStore& store);
    void OpenLog();
    void Log(const QString& line);
    QString Now() const;
    void CreateLines();

    TCoreOptions options_;
    TMainListener* listener_;
    std::array<TLineList, 4> lists_;
    std::unique_ptr<TStoreLineSettings> lineSettings_;
    std::array<std::unique_ptr<TLine>, 4> lines_; // after the lists they poll: gone first
    std::unique_ptr<TChangeBook> book_;
    std::unique_ptr<TDbusSink> accountServer_;
    QString stationId_;
    QTimer memoryRetry_; // writes the changes kept in memory once the disk takes them
    QTimer seenTimer_; // notes which terminals answer: where a later break began
    struct TSlotPlace {
        int slot = 0; // 1..30
        std::string port; // "COM3"; empty when the line has no port set
    };
    std::map<std::pair<int, int>, TSlotPlace> places_; // by line and network number
    void RetryMemory();
    void SetStatus(TStationStatus::TFact fact, const QString& text);
    void SetSoundStatus(const QString& text);
    TStationStatus status_;
    static constexpr int kBusyQuietMs = 2000; // told to the operator after this long
    QElapsedTimer busySince_;
    bool slowLogged_ = false; // the work log told of a slow accounting server
    QString adminPassword_;
    TWorkLog log_;
    bool soundStop_ = false;
    bool soundMode_ = false;
    QString soundFileName_;
    TStateLists stateLists_;
    bool destroyed_ = false;
    // The ledger's disk running short: a status line at each check, one work-log line.
    std::unique_ptr<TDiskWatch> diskWatch_;
    std::unique_ptr<TLedgerUpkeep> upkeep_; // archives past years, forgets the oldest
    std::unique_ptr<TChainWatch> chainWatch_; // checks the hash chain at start and daily
    QString chainCheckLine_;
    std::string chainFaultLogged_;
    int ledgerKeepYears_ = 0;
    bool diskTroubleLogged_ = false;
    std::optional<TReconciliation> collectorStand_; // the collector's last word
    std::shared_ptr<bool> summaryRunning_ = std::make_shared<bool>(false);
    std::unique_ptr<TMqttStation> mqtt_; // declared last: stopped first
};

} // namespace karvel
