#include "app/main_core.h"

#include "app/account_error.h"
#include "app/accounting_summary.h"
#include "app/cp1251.h"
#include "app/date_time_text.h"
#include "app/ledger_upkeep.h"
#include "app/store_changes.h"
#include "app/work_log_lines.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/control_settings.h"
#include "settings/crypt_psw.h"
#include "settings/line_store.h"
#include "settings/mqtt_settings.h"
#include "settings/step_error.h"
#include "terminal/break_judge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace karvel {

namespace {

const QString kBdlFile = QStringLiteral("bdl.txt");
const QString kLogFile = QStringLiteral("log.txt");

// The file is in the 8-bit code page, unless it says otherwise with a byte-order mark (an
// editor saving "as Unicode"): such a file is read in the encoding it names.
QString DecodeConnectionFile(const QByteArray& bytes)
{
    if (const auto encoding = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*encoding);
        QString text = decoder.decode(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    return FromCp1251(bytes);
}

QString FirstLine(const QString& text)
{
    const qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    return cut >= 0 ? text.left(cut) : text;
}

// The first line of "bdl.txt", without its line break.
QString ReadConnectionLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TStepError(
            QStringLiteral("Не удается открыть файл \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TStepError(
            QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(path, file.errorString()));
    return FirstLine(DecodeConnectionFile(bytes));
}

} // namespace

TMainCore::TMainCore(TCoreOptions options, TMainListener* listener, QObject* parent)
    : QObject(parent), options_(std::move(options)), listener_(listener)
{
    if (options_.storePath.isEmpty())
        options_.storePath = TConfigStore::DefaultPath();
    memoryRetry_.setInterval(std::max(options_.retryPeriodMs, 100));
    connect(&memoryRetry_, &QTimer::timeout, this, &TMainCore::RetryMemory);
    seenTimer_.setInterval(std::max(options_.seenPeriodMs, 100));
    connect(&seenTimer_, &QTimer::timeout, this, &TMainCore::MarkConnectedSeen);
    CreateLines();
}

// The lines exist from the start and poll once started; their events go to the work log
// and their commands into the operator trail.
void TMainCore::CreateLines()
{
    lineSettings_ = std::make_unique<TStoreLineSettings>(options_.storePath);
    for (int number = 1; number <= kLineCount; ++number) {
        auto line = std::make_unique<TLine>(number, lists_[static_cast<size_t>(number - 1)],
                                            *lineSettings_);
        line->Poller().SetStopWaitMs(static_cast<int>(options_.lineStopWait.count()));
        connect(line.get(), &TLine::LineEvent, this,
                [this, number](const QString& text) { LineEvent(number, text); });
        line->Poller().OnCommandGiven = [this, number](TLineCommand command, TMain_Karvel& terminal,
                                                       bool admin) {
            return RecordCommand(number, terminal, LineCommandCode(command), admin);
        };
        lines_[static_cast<size_t>(number - 1)] = std::move(line);
    }
}

void TMainCore::RetryMemory()
{
    if (!book_)
        return;
    if (!book_->FlushMemory()) {
        if (book_->Busy() && !status_.Holds(TStationStatus::KeptInMemory) &&
            busySince_.elapsed() >= kBusyQuietMs)
            SetStatus(TStationStatus::KeptInMemory,
                      QStringLiteral("Журнал учета занят другой программой (%1), изменений в "
                                     "памяти: %2")
                          .arg(book_->LastError())
                          .arg(book_->InMemory()));
        return;
    }
    memoryRetry_.stop();
    // A change held after a break may have been among those kept: the list is read again.
    if (listener_)
        listener_->SetAsideChanged();
    SetStatus(TStationStatus::KeptInMemory, QString());
}

void TMainCore::SetStatus(TStationStatus::TFact fact, const QString& text)
{
    if (status_.Set(fact, text) && listener_)
        listener_->AccountingTrouble(status_.AccountingText());
}

TMainCore::~TMainCore()
{
    if (!destroyed_)
        FormDestroy();
}

QString TMainCore::Now() const
{
    return DateTimeText(options_.clock(), options_.locale);
}

void TMainCore::Log(const QString& line)
{
    // A line that does not reach the disk is not reported: the log is an aid, polling
    // and accounting go on.
    log_.WriteLine(line);
}

QStringList TMainCore::FormCreate()
{
    QStringList messages;
    try {
        QString progId;
        {
            TConfigStore store(options_.storePath);
            if (!store.KeyExists(kControlKey))
                WriteControlDefaults(store);
            if (store.KeyExists(kControlKey))
                ReadControl(store, progId);
        }
        OpenBook(!progId.isEmpty());
        StartLedgerCare();
        if (!progId.isEmpty())
            CreateAccountServer(progId);
        else
            messages.append(kNotConfigured);
        CallConnect();
        if (const auto error = LoadConfig())
            messages.append(*error);
        StartMqtt();
    } catch (const TStepError& error) {
        messages.append(error.text());
    }
    return messages;
}

void TMainCore::StartLedgerCare()
{
    const QString ledgerPath =
        QDir(options_.programDir).filePath(QString::fromLatin1(ledger::kFileName));
    diskWatch_ = std::make_unique<TDiskWatch>(ledgerPath, [this](const QString& text) {
        SetStatus(TStationStatus::DiskShort, text);
        if (!text.isEmpty() && !diskTroubleLogged_)
            Log(Now() + QStringLiteral("  -  ") + text);
        diskTroubleLogged_ = !text.isEmpty();
    });
    diskWatch_->Start();
    upkeep_ =
        std::make_unique<TLedgerUpkeep>(ledgerPath, ledgerKeepYears_, [this](const QString& text) {
            Log(Now() + QStringLiteral("  -  ") + text);
        });
    upkeep_->Start(options_.upkeepFirst);
    chainWatch_ = std::make_unique<TChainWatch>(ledgerPath, [this](const TChainCheck& check) {
        chainCheckLine_ = ChainCheckText(check, Now());
        const TChainVerdict& v = check.verdict;
        if (!v.ok && v.error.empty()) {
            // A break stays on the status line, and goes to the work log once.
            SetStatus(TStationStatus::ChainBroken, chainCheckLine_);
            const std::string fault = v.row + ": " + v.fault;
            if (fault != chainFaultLogged_)
                Log(Now() + QStringLiteral("  -  Цепочка журнала нарушена: ") +
                    QString::fromStdString(fault));
            chainFaultLogged_ = fault;
        } else if (v.ok) {
            chainFaultLogged_.clear();
            SetStatus(TStationStatus::ChainBroken, QString());
        }
        if (listener_)
            listener_->ShowChainCheck(chainCheckLine_);
    });
    chainWatch_->Start();
}

void TMainCore::CheckChain()
{
    if (chainWatch_)
        chainWatch_->Check();
}

void TMainCore::ReadControl(TConfigStore& store, QString& progId)
{
    TControlSettings control = LoadControl(store);
    ledgerKeepYears_ = control.ledgerKeepYears;
    progId = control.progId;
    adminPassword_ = control.adminPassword;
    stationId_ = control.stationId;
}

void TMainCore::OpenBook(bool withAccounting)
{
    std::vector<ledger::TSink> sinks;
    if (withAccounting)
        sinks.emplace_back(ledger::TSink::Dbus);
    if (MqttEnabled())
        sinks.emplace_back(ledger::TSink::Mqtt);
    book_ = std::make_unique<TChangeBook>(options_.programDir, stationId_, std::move(sinks));
    // Each sink reads its own waiting rows; a write wakes them.
    book_->OnWritten = [this] {
        if (accountServer_)
            accountServer_->Wake();
        if (mqtt_)
            mqtt_->ChangeAppended();
    };
    // A ledger that cannot be opened now is tried again with every change; the changes
    // wait in memory meanwhile and the operator is told with the first of them.
    book_->Open();
}

void TMainCore::CreateAccountServer(const QString& progId)
{
    if (const auto invalid = TAccountClient::CheckIdentifier(progId))
        throw TStepError(*invalid);
    // Nothing is asked of the bus here: the object is made with the first change (or
    // the Connect call), without waiting, so a server that is missing or hangs never
    // holds up the start or the polling.
    auto client = std::make_unique<TAccountClient>(progId, options_.callTimeoutMs);
    accountServer_ = std::make_unique<TDbusSink>(std::move(client), *book_, options_.retryPeriodMs);
    TDbusSink* sink = accountServer_.get();
    connect(sink, &TDbusSink::OutageBegan, this,
            [this](const TLedgerChange& change, const QString& error) {
                if (log_.IsOpen())
                    Log(LogAccountingFailedLine(Now(), change.line,
                                                static_cast<uint8_t>(change.netNum), error));
                SetStatus(TStationStatus::DbusOutage, error);
            });
    connect(sink, &TDbusSink::Recovered, this, [this] {
        // Everything kept went out; a change set aside stays on view until the
        // operator has answered it in the system state window.
        SetStatus(TStationStatus::DbusOutage, QString());
        SetStatus(TStationStatus::OutcomesUnwritten, QString());
    });
    connect(sink, &TDbusSink::ChangesSetAside, this, &TMainCore::AccountingSetAside);
    connect(sink, &TDbusSink::SlowChanged, this, &TMainCore::AccountingSlow);
    const auto showMessage = [this](const QString& error) {
        if (listener_)
            listener_->ShowMessage(error);
    };
    connect(sink, &TDbusSink::StartFailed, this, showMessage);
    connect(sink, &TDbusSink::ConnectFailed, this, showMessage);
    connect(sink, &TDbusSink::LedgerTrouble, this, [this](const QString& error) {
        SetStatus(TStationStatus::OutcomesUnwritten,
                  QStringLiteral("Журнал учета не записан на диск: ") + error);
    });
    // The object is made now, without waiting; changes an earlier run could not deliver
    // go out once it is there.
    accountServer_->Start();
}

void TMainCore::AccountingSetAside(const TDbusSink::TSetAsideBatch& batch)
{
    if (batch.empty())
        return;
    std::vector<int64_t> seqs;
    seqs.reserve(batch.size());
    for (const auto& [change, error] : batch) {
        seqs.push_back(change.seq);
        if (log_.IsOpen())
            Log(LogSetAsideLine(Now(), change.line, static_cast<uint8_t>(change.netNum),
                                QString::fromStdString(change.changeId), error));
    }
    std::sort(seqs.begin(), seqs.end());
    if (listener_) {
        const auto& [change, error] = batch.back();
        QString text =
            QStringLiteral("Учет отказал в изменении (линия %1, весы %2, %3), оно отложено: %4")
                .arg(change.line)
                .arg(change.netNum)
                .arg(QString::fromStdString(change.product), error);
        if (batch.size() > 1)
            text += QStringLiteral(" (отложено сейчас: %1)").arg(batch.size());
        SetStatus(TStationStatus::SetAside, text);
        listener_->SetAsideAdded(seqs);
    }
}

void TMainCore::AccountingSlow(bool slow, const TLedgerChange& change)
{
    if (!slow) {
        SetStatus(TStationStatus::DbusSlow, QString()); // answered at last
        return;
    }
    const QString text =
        QStringLiteral("Сервер учета отвечает медленно: изменение (линия %1, весы %2) ждет "
                       "ответа дольше %3 мс; оно не будет отправлено снова, пока сервер работает")
            .arg(change.line)
            .arg(change.netNum)
            .arg(options_.callTimeoutMs);
    if (!slowLogged_ && log_.IsOpen()) {
        Log(LogAccountingSlowLine(Now(), change.line, static_cast<uint8_t>(change.netNum),
                                  options_.callTimeoutMs));
        slowLogged_ = true; // once per run: a slow server is slow for the whole shift
    }
    SetStatus(TStationStatus::DbusSlow, text);
}

void TMainCore::SetAsideAnswered()
{
    if (listener_)
        listener_->SetAsideChanged();
    if (book_ && book_->IsOpen() && book_->Ledger().CountSetAside({}) == 0)
        SetStatus(TStationStatus::SetAside, QString());
}

void TMainCore::AccountingRejected(int count, const QString& reason)
{
    if (log_.IsOpen())
        Log(LogAccountingRejectedLine(Now(), count, reason));
    SetStatus(
        TStationStatus::SetAside,
        QStringLiteral("Учет отклонил изменений: %1, они отложены: %2").arg(count).arg(reason));
    if (listener_)
        listener_->SetAsideChanged();
}

void TMainCore::RefreshAccountingSummary()
{
    if (*summaryRunning_ || !listener_)
        return;
    std::vector<ledger::TSink> sinks;
    if (accountServer_)
        sinks.push_back(ledger::TSink::Dbus);
    if (mqtt_)
        sinks.push_back(ledger::TSink::Mqtt);
    const QString path = QDir(options_.programDir).filePath(QString::fromLatin1(ledger::kFileName));
    *summaryRunning_ = true;
    // A ledger of millions of changes with many still waiting takes a moment to count.
    QPointer<TMainCore> self(this);
    // The global pool: the application waits for it before it goes.
    QThreadPool::globalInstance()->start([self, running = summaryRunning_, path, sinks] {
        auto stands = ReadSinkStands(path, sinks);
        QMetaObject::invokeMethod(qApp, [self, running, stands = std::move(stands)] {
            *running = false;
            if (!self || !self->listener_)
                return;
            self->listener_->ShowAccounting(
                stands ? AccountingSummaryLines(*stands, self->collectorStand_, self->stationId_,
                                                QDateTime::currentMSecsSinceEpoch())
                       : QStringList {QStringLiteral("Журнал учета не прочитан")});
        });
    });
}

std::vector<int64_t> TMainCore::SetAsideSeqs() const
{
    if (!book_ || !book_->IsOpen())
        return {};
    return book_->Ledger().SetAsideSeqs();
}

std::vector<TLedgerDelivery> TMainCore::SetAsidePage(int64_t fromSeq, int limit) const
{
    if (!book_ || !book_->IsOpen())
        return {};
    return book_->Ledger().SetAsidePage(fromSeq, limit);
}

bool TMainCore::HeldAmong(const TChangeFilter& filter) const
{
    return book_ && book_->IsOpen() && book_->Ledger().HeldAmong(filter);
}

namespace {

// A filter of the set-aside answers as the trail keeps it.
TTrailRow AnswerRow(const char* action, const TChangeFilter& filter, bool admin, int64_t done)
{
    TTrailRow row;
    row.action = action;
    row.admin = admin;
    row.line = filter.line;
    row.netNum = filter.netNum;
    row.product = filter.product;
    if (filter.seq != 0)
        row.after = "seq=" + std::to_string(filter.seq);
    row.outcome = done < 0 ? std::string("failed") : "done: " + std::to_string(done);
    return row;
}

} // namespace

std::string TMainCore::Login()
{
    if (const passwd* user = getpwuid(geteuid()); user && user->pw_name)
        return user->pw_name;
    return qEnvironmentVariable("USER").toStdString();
}

int64_t TMainCore::RecordAction(TTrailRow row)
{
    const QDateTime now = options_.clock();
    row.atMs = now.toMSecsSinceEpoch();
    row.utcOffsetS = now.offsetFromUtc();
    if (row.login.empty())
        row.login = Login();
    Log(LogOperatorLine(Now(), row));
    if (!book_ || !book_->IsOpen() || !book_->Ledger().AppendTrail(row))
        return 0;
    return row.id;
}

uint64_t TMainCore::RecordCommand(int line, const TMain_Karvel& terminal, const std::string& action,
                                  bool admin, std::string before, std::string after)
{
    TTrailRow row;
    row.action = action;
    row.admin = admin;
    row.line = line;
    row.netNum = terminal.NetNum;
    row.product = terminal.Product;
    row.before = std::move(before);
    row.after = std::move(after);
    row.outcome = "given";
    const int64_t id = RecordAction(row);
    if (id > 0) {
        row.id = id;
        openCommands_[static_cast<uint64_t>(id)] = row;
    }
    return static_cast<uint64_t>(id);
}

void TMainCore::CommandEnded(uint64_t tag, TCommandOutcome outcome)
{
    const auto it = openCommands_.find(tag);
    if (it == openCommands_.end())
        return;
    TTrailRow row = it->second;
    openCommands_.erase(it);
    row.refers = row.id;
    row.id = 0;
    row.before.clear();
    row.after.clear();
    row.login.clear();
    row.outcome = outcome == TCommandOutcome::Acknowledged ? "acknowledged"
        : outcome == TCommandOutcome::Replaced             ? "replaced"
                                                           : "dropped";
    RecordAction(row);
}

void TMainCore::RecordStoreChange(const char* action, const std::map<QString, QString>& before,
                                  const std::map<QString, QString>& after)
{
    auto [was, now] = StoreDifference(before, after);
    if (was.empty() && now.empty())
        return;
    TTrailRow row;
    row.action = action;
    row.before = std::move(was);
    row.after = std::move(now);
    row.outcome = "done";
    RecordAction(row);
}

int64_t TMainCore::SendAgain(const TChangeFilter& filter, bool admin)
{
    if (!book_ || !book_->IsOpen())
        return -1;
    const int64_t done = book_->Ledger().SendAgainWhere(filter);
    RecordAction(AnswerRow("send-again", filter, admin, done));
    if (done > 0) {
        // Changes older than the ones under way wait again: looked for from the start.
        if (accountServer_)
            accountServer_->Rescan();
        WakeSinks();
        SetAsideAnswered();
    }
    return done;
}

int64_t TMainCore::Discard(const TChangeFilter& filter)
{
    if (!book_ || !book_->IsOpen())
        return -1;
    const int64_t done = book_->Ledger().DiscardWhere(filter);
    RecordAction(AnswerRow("discard", filter, true, done));
    if (done > 0) {
        WakeSinks(); // the broker side tells the discards
        SetAsideAnswered();
    }
    return done;
}

void TMainCore::CallConnect()
{
    const QString path = QDir(options_.programDir).filePath(kBdlFile);
    if (!QFileInfo::exists(path))
        return;
    const QString connection = ReadConnectionLine(path);
    // The call is made with or without an object; without one it fails like a call on
    // an empty reference.
    if (!accountServer_)
        throw TStepError(AccountErrorText(kNoObject, QStringLiteral("Connect")));
    // Sent first when the object is made; a failure comes as a message box then.
    accountServer_->SetConnection(connection);
    accountServer_->Wake();
}

std::optional<QString> TMainCore::LoadConfig()
{
    try {
        TConfigStore store(options_.storePath);
        WriteLineDefaults(store);
        for (int line = 1; line <= kLines; ++line)
            LoadLine(store, line);
        ReadOptions(store);
    } catch (const TStepError& error) {
        return error.text();
    }
    return std::nullopt;
}

void TMainCore::WriteLineDefaults(TConfigStore& store)
{
    for (int line = 1; line <= kLines; ++line) {
        const QString key = LineKey(line);
        if (store.KeyExists(key))
            continue;
        WriteTerminalModel(store, line, TTerminalModel::Kr200);
        for (int slot = 1; slot <= kSlots; ++slot) {
            store.WriteInteger(key, NetNumValue(slot), 0);
            store.WriteString(key, NamePValue(slot), DefaultProductName(slot));
        }
    }
    store.Flush();
}

void TMainCore::LoadLine(TConfigStore& store, int line)
{
    const QString key = LineKey(line);
    std::array<uint8_t, kSlots> netNums {};
    bool any = false;
    for (int slot = 1; slot <= kSlots; ++slot) {
        netNums[slot - 1] = static_cast<uint8_t>(store.ReadInteger(key, NetNumValue(slot)) & 0xFF);
        any = any || netNums[slot - 1] != 0;
    }
    if (!any)
        return;
    const bool sTypeMeh = STypeMeh(ReadTerminalModel(store, line));
    // The port is a place of the line's terminals: a total found on another port may be
    // another device's. A store without it (a line never given a port) leaves it unknown.
    std::string port;
    if (store.ValueExists(kPortParamKey, PortLValue(line)))
        port = "COM" + std::to_string(store.ReadInteger(kPortParamKey, PortLValue(line)));
    uint16_t position = 0;
    for (int slot = 1; slot <= kSlots; ++slot) {
        const uint8_t netNum = netNums[slot - 1];
        const QString product = store.ReadString(key, NamePValue(slot));
        if (netNum == 0)
            continue;
        auto object = MakeSlot(line, netNum, product, sTypeMeh);
        object->ExternNum = position++;
        places_[{line, netNum}] = {slot, port};
        SeedFromBook(line, *object);
        lists_[line - 1].push_back(std::move(object));
    }
    if (book_)
        seenTimer_.start();
}

// A terminal the station booked before (in an earlier run, or before a reload) goes on
// from that total; what was weighed meanwhile is booked at its first stable total.
void TMainCore::SeedFromBook(int line, TMain_Karvel& terminal)
{
    if (!book_)
        return;
    if (const TTerminalMark* mark = book_->Mark(line, terminal.NetNum))
        terminal.SeedBooked(mark->countC);
}

std::unique_ptr<TMain_Karvel> TMainCore::MakeSlot(int line, uint8_t netNum, const QString& product,
                                                  bool sTypeMeh)
{
    auto object = std::make_unique<TMain_Karvel>(netNum, product.toStdString(), sTypeMeh);
    object->FOnReadDozeParam = [this](uint8_t pos, uint8_t eNum, const TDosageStructure& dosage) {
        if (DozStructParShow)
            DozStructParShow(pos, eNum, dosage);
    };
    // The object owns these handlers: the pointer lives as long as they do.
    TMain_Karvel* terminal = object.get();
    object->FOnEventChangeCount = [this, line, terminal](const std::string&, uint8_t, double d,
                                                         double c, const std::string& dt,
                                                         const std::string& ct) {
        AddCountLine(line, *terminal, d, c, dt, ct);
    };
    object->FOnFirstTotal = [this, line, terminal](uint8_t, double total) {
        FirstTotal(line, *terminal, total);
    };
    object->FOnConnectFalse = [this, line](uint8_t n) { ConnectFalse(line, n); };
    object->FOnConnectTrue = [this, line](uint8_t n) { ConnectTrue(line, n); };
    object->FOnCommandOutcome = [this](uint64_t tag, TCommandOutcome outcome) {
        CommandEnded(tag, outcome);
    };
    return object;
}

void TMainCore::ReadOptions(TConfigStore& store)
{
    if (!store.KeyExists(kPortParamKey))
        return;
    if (store.ReadBool(kPortParamKey, kLogWrValue) && !log_.IsOpen())
        OpenLog();
    soundStop_ = store.ReadBool(kPortParamKey, kSoundStopValue);
    soundMode_ = store.ReadBool(kPortParamKey, kSoundModeValue);
    soundFileName_ = store.ReadString(kPortParamKey, kSoundFileNameValue);
    if (soundStop_ && !soundMode_ && OpenSoundFile) {
        if (const auto error = OpenSoundFile(soundFileName_))
            throw TStepError(*error);
    }
}

void TMainCore::OpenLog()
{
    // A log that cannot be opened or written stays off, without a message.
    if (!log_.Open(QDir(options_.programDir).filePath(kLogFile)) ||
        !log_.WriteLine(LogStartLine(Now())))
        log_.Close();
}

void TMainCore::StartUp()
{
    for (const QString& text : FormCreate())
        if (listener_)
            listener_->ShowMessage(text);
    for (auto& line : lines_)
        line->Init();
}

bool TMainCore::Reload()
{
    for (auto& line : lines_)
        line->Clear();
    for (auto& line : lines_)
        line->Stoping();
    FreeTerminals();
    const auto error = LoadConfig();
    if (error) {
        if (listener_)
            listener_->ShowMessage(*error);
        return false;
    }
    for (auto& line : lines_)
        line->Init();
    return true;
}

void TMainCore::FreeTerminals()
{
    // The break of a reload or of the end begins now for every terminal that answers.
    MarkConnectedSeen();
    seenTimer_.stop();
    std::this_thread::sleep_for(options_.freeTerminalsWait);
    // A command still waiting in a terminal object goes with it.
    for (TLineList& list : lists_)
        for (const auto& terminal : list)
            if (terminal)
                for (const uint64_t tag : terminal->OpenCommands())
                    CommandEnded(tag, TCommandOutcome::Dropped);
    for (TLineList& list : lists_)
        list.clear(); // first to last
    places_.clear();
}

void TMainCore::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // The ports close before the slot objects they poll go, the last line first.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
        if (*line)
            (*line)->Stoping();
    FreeTerminals();
    accountServer_.reset(); // releases the object; what waits stays in the ledger
    if (book_)
        book_->FlushMemory(); // a last try for changes a full disk kept in memory
    book_.reset();
    mqtt_.reset(); // "offline" to the broker; what waits stays in the ledger
    if (log_.IsOpen()) {
        Log(LogStopLine(Now()));
        log_.Close();
    }
    adminPassword_.clear();
}

QString TMainCore::CountStatusText(const QString& product, uint8_t netNum,
                                   const QString& countCText, const QString& countDText)
{
    return QStringLiteral("Весы: ") + product + QStringLiteral("; № ") + QString::number(netNum) +
        QStringLiteral("; C: ") + countCText + QStringLiteral("; d: ") + countDText;
}

void TMainCore::AddCountLine(int line, const std::string& product, uint8_t netNum, double countD,
                             double countC, const std::string& countDText,
                             const std::string& countCText)
{
    TLedgerChange change;
    change.line = line;
    change.netNum = netNum;
    change.product = product;
    change.countC = countC;
    change.countD = countD;
    BookChange(change, QString::fromStdString(countDText), QString::fromStdString(countCText));
}

void TMainCore::AddCountLine(int line, const TMain_Karvel& terminal, double countD, double countC,
                             const std::string& countDText, const std::string& countCText)
{
    TLedgerChange change;
    change.line = line;
    change.netNum = terminal.NetNum;
    change.product = terminal.Product;
    change.countC = countC;
    change.countD = countD;
    change.countN = terminal.Count.n;
    change.portion = terminal.Count.d;
    if (const auto place = places_.find({line, terminal.NetNum}); place != places_.end()) {
        change.slot = place->second.slot;
        change.port = place->second.port;
    }
    QString dText = QString::fromStdString(countDText);
    if (terminal.BreakOpen && book_)
        BookAfterBreak(line, terminal, change, dText);
    BookChange(change, dText, QString::fromStdString(countCText));
}

// The first booking after a break in polling: judged against the last total the station
// knew, marked as the break's in the ledger and in the work log.
void TMainCore::BookAfterBreak(int line, const TMain_Karvel& terminal, TLedgerChange& change,
                               QString& countDText)
{
    const TTerminalMark* mark = book_->Mark(line, terminal.NetNum);
    if (mark == nullptr)
        return;
    TTotalSnapshot before {mark->countC, mark->countN,  mark->portion,
                           mark->slot,   mark->product, mark->port};
    TTotalSnapshot now {change.countC, change.countN,  change.portion,
                        change.slot,   change.product, change.port};
    const TBreakVerdict verdict = JudgeBreak(before, now);
    change.countD = verdict.countD;
    countDText = QString::number(verdict.countD, 'f', std::clamp(terminal.Pos, 0, 6));
    change.breakFromMs = mark->seenMs;
    change.breakToMs = options_.clock().toMSecsSinceEpoch();
    const QLocale& locale = options_.locale;
    const QString from = DateTimeText(QDateTime::fromMSecsSinceEpoch(change.breakFromMs), locale);
    const QString to = DateTimeText(QDateTime::fromMSecsSinceEpoch(change.breakToMs), locale);
    const auto netNum = static_cast<uint8_t>(terminal.NetNum);
    if (verdict.kind != TBreakVerdictKind::Held) {
        const bool zeroed = verdict.kind == TBreakVerdictKind::Zeroed;
        change.breakKind = zeroed ? ledger::TBreakKind::Zeroed : ledger::TBreakKind::Grown;
        if (log_.IsOpen())
            Log(LogBookedAfterBreakLine(Now(), line, netNum, change.countD, zeroed, from, to));
        return;
    }
    change.breakKind = ledger::TBreakKind::Held;
    change.holdReason = "после перерыва в опросе: " + verdict.reason;
    if (log_.IsOpen())
        Log(LogHeldAfterBreakLine(Now(), line, netNum, change.countD,
                                  QString::fromStdString(verdict.reason), from, to));
    SetStatus(TStationStatus::SetAside,
              QStringLiteral("Изменение после перерыва в опросе (линия %1, весы %2, %3 кг) "
                             "отложено до решения администратора: %4")
                  .arg(line)
                  .arg(netNum)
                  .arg(countDText, QString::fromStdString(verdict.reason)));
}

void TMainCore::BookChange(TLedgerChange& change, const QString& countDText,
                           const QString& countCText)
{
    const int line = change.line;
    const auto netNum = static_cast<uint8_t>(change.netNum);
    if (line >= 1 && line <= kLineCount)
        Line(line).SetStatusText(CountStatusText(QString::fromStdString(change.product), netNum,
                                                 countCText, countDText));
    if (!book_)
        return;
    const bool held = !change.holdReason.empty();
    // One short transaction before any call; the sink is woken by the write.
    const bool written = book_->Book(change);
    // A change held after a break is set aside from its booking on: one row more in the
    // list (one kept in memory is listed when the list is read again).
    if (held && listener_) {
        if (written)
            listener_->SetAsideAdded({change.seq});
        else
            listener_->SetAsideChanged();
    }
    if (written) {
        if (status_.Holds(TStationStatus::KeptInMemory))
            RetryMemory(); // clears the status line once nothing is left in memory
        return;
    }
    if (book_->Busy() && !status_.Holds(TStationStatus::KeptInMemory)) {
        // Another program holds the ledger for a moment (a backup, an sqlite3 session):
        // the change is written shortly, and the operator is told only if that lasts.
        if (book_->InMemory() == 1)
            busySince_.start();
        if (!memoryRetry_.isActive())
            memoryRetry_.start(TChangeBook::kBusyRetryMs); // not pushed back by every booking
        if (busySince_.elapsed() < kBusyQuietMs)
            return;
    }
    if (!memoryRetry_.isActive())
        memoryRetry_.start(std::max(options_.retryPeriodMs, 100));
    if (book_->InMemory() == 1 && log_.IsOpen())
        Log(LogKeptInMemoryLine(Now(), line, netNum, book_->LastError()));
    SetStatus(TStationStatus::KeptInMemory,
              QStringLiteral("Журнал учета не записан на диск (%1), изменений в памяти: %2")
                  .arg(book_->LastError())
                  .arg(book_->InMemory()));
}

TTerminalMark TMainCore::MarkOf(int line, const TMain_Karvel& terminal, double total) const
{
    TTerminalMark mark;
    mark.line = line;
    mark.netNum = terminal.NetNum;
    if (const auto place = places_.find({line, terminal.NetNum}); place != places_.end()) {
        mark.slot = place->second.slot;
        mark.port = place->second.port;
    }
    mark.product = terminal.Product;
    mark.countC = total;
    mark.countN = terminal.Count.n;
    mark.portion = terminal.Count.d;
    mark.knownAtMs = options_.clock().toMSecsSinceEpoch();
    mark.seenMs = mark.knownAtMs;
    return mark;
}

void TMainCore::FirstTotal(int line, const TMain_Karvel& terminal, double total)
{
    if (!book_)
        return;
    TTerminalMark mark = MarkOf(line, terminal, total);
    if (const TTerminalMark* known = book_->Mark(line, terminal.NetNum)) {
        // The total did not move during the break: what was booked stays the reference.
        mark.seq = known->seq;
        if (known->countN >= 0 && mark.countN < 0)
            mark.countN = known->countN;
    }
    book_->KeepMark(mark);
}

void TMainCore::MarkConnectedSeen()
{
    if (!book_)
        return;
    std::vector<std::pair<int, int>> seen;
    for (int line = 1; line <= kLines; ++line)
        for (const auto& terminal : lists_[line - 1])
            if (terminal->Connect)
                seen.emplace_back(line, terminal->NetNum);
    book_->MarkSeen(seen, options_.clock().toMSecsSinceEpoch());
}

void TMainCore::WakeSinks()
{
    if (accountServer_)
        accountServer_->Wake();
    if (mqtt_)
        mqtt_->ChangeAppended();
}

bool TMainCore::MqttEnabled() const
{
    try {
        const TConfigStore store(options_.storePath);
        return LoadMqttSettings(store).enabled;
    } catch (const TStepError&) {
        return false; // StartMqtt reports it
    }
}

void TMainCore::StartMqtt()
{
    mqtt_.reset();
    try {
        TConfigStore store(options_.storePath);
        const TMqttSettings settings = LoadMqttSettings(store);
        // Changes booked from now on wait for the broker only while it is switched on.
        if (book_)
            book_->SetSink(ledger::TSink::Mqtt, settings.enabled);
        if (!settings.enabled)
            return;
        if (const auto error = CheckMqttSettings(settings)) {
            if (listener_)
                listener_->ShowMessage(*error);
            return;
        }
        TMqttSinkConfig config;
        config.settings = settings;
        config.stationId = stationId_;
        config.ledgerPath =
            QDir(options_.programDir).filePath(QString::fromLatin1(ledger::kFileName));
        mqtt_ = std::make_unique<TMqttStation>(config);
        connect(mqtt_.get(), &TMqttStation::Rejected, this, &TMainCore::AccountingRejected);
        connect(mqtt_.get(), &TMqttStation::Reconciled, this, [this](const QByteArray& payload) {
            if (auto stand = ParseReconciliation(stationId_.toStdString(), payload))
                collectorStand_ = std::move(stand);
        });
        connect(mqtt_.get(), &TMqttStation::TroubleChanged, this,
                [this](const QString& text) { SetStatus(TStationStatus::MqttTrouble, text); });
    } catch (const TStepError& error) {
        if (listener_)
            listener_->ShowMessage(error.text());
        return;
    }
    mqtt_->SetLiveSource([this] {
        std::vector<TLiveTerminal> values;
        for (int line = 1; line <= kLines; ++line)
            for (const auto& slot : lists_[line - 1])
                values.push_back(LiveTerminalOf(line, *slot));
        return values;
    });
}

void TMainCore::ConnectFalse(int line, uint8_t netNum)
{
    // The break of this terminal began about now (its last answers came seconds ago).
    if (book_)
        book_->MarkSeen({{line, netNum}}, options_.clock().toMSecsSinceEpoch());
    if (log_.IsOpen())
        Log(LogLinkLostLine(Now(), line, netNum));
    stateLists_.AddPin(static_cast<uint8_t>(line), netNum);
    if (listener_)
        listener_->ShowState(stateLists_.ShowData());
}

void TMainCore::ConnectTrue(int line, uint8_t netNum)
{
    if (log_.IsOpen())
        Log(LogLinkBackLine(Now(), line, netNum));
    stateLists_.DropPin(static_cast<uint8_t>(line), netNum);
}

void TMainCore::LineEvent(int line, const QString& text)
{
    if (log_.IsOpen())
        Log(LogLineEventLine(Now(), line, text));
}

void TMainCore::AlarmSoundFailed(const QString& error)
{
    if (log_.IsOpen())
        Log(LogAlarmSoundFailedLine(Now(), error));
    SetSoundStatus(
        QStringLiteral("Сбой звука тревоги: %1. Тревога подана звуковым сигналом.").arg(error));
}

void TMainCore::SetSoundStatus(const QString& text)
{
    if (status_.SetSoundFailure(text) && listener_)
        listener_->AlarmTrouble(text);
}

} // namespace karvel
