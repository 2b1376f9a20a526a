// Writes screenshots of the standalone widgets into a folder (docs/screenshots):
// hopper.png, tabs.png, about.png, state-window.png. The state window asks the system bus
// whether the clock is synchronised; tests/widgets/CMakeLists.txt shows how to answer it.
#include "app/about_box.h"
#include "app/accounting_summary.h"
#include "app/set_aside_model.h"
#include "app/state_lists.h"
#include "app/state_window.h"
#include "line/animate_widget.h"
#include "line/hopper_widget.h"
#include "line/state_tab_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTimeZone>
#include <QTimer>

#include <array>
#include <cstdio>

using namespace karvel;

namespace {

// One hopper as the line window sets it up, with the flow animations around it.
QGroupBox* HopperGroup(const QString& title, const QString& caption, bool open, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    group->setFixedSize(177, 169);
    auto* hopper = new THopperWidget(group);
    hopper->setGeometry(24, 32, 137, 105);
    hopper->SetShiftUpDown(5);
    hopper->SetShiftLeftRight(5);
    hopper->SetProportion(50);
    hopper->SetKonusnost(10);
    hopper->SetCaption(caption);
    hopper->SetOpenClose(open);
    hopper->SetRadiusC(20);
    hopper->SetTextSize(14);
    hopper->SetColor(QColor(0, 255, 255));
    hopper->SetTextBordColor(QColor(0, 255, 255));
    const std::array<QPoint, 4> places {QPoint(84, 16), QPoint(84, 136), QPoint(68, 136),
                                        QPoint(100, 136)};
    for (size_t i = 0; i < places.size(); ++i) {
        auto* flow = new TAnimateWidget(group);
        flow->move(places[i]);
        // Loading shows the flow above, unloading the three below.
        flow->setVisible(open ? i > 0 : i == 0);
        flow->SetActive(true);
    }
    return group;
}

bool Save(QWidget& widget, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    const bool ok = widget.grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    QWidget hoppers;
    auto* row = new QHBoxLayout(&hoppers);
    row->addWidget(HopperGroup(QStringLiteral("Закрыта"), QStringLiteral("48.6"), false, &hoppers));
    row->addWidget(HopperGroup(QStringLiteral("Открыта"), QStringLiteral("0.0"), true, &hoppers));
    hoppers.show();

    TStateTabBar tabs;
    const std::array<uint8_t, 6> states {0, 1, 2, 3, 0, 1};
    for (int i = 0; i < int(states.size()); ++i)
        tabs.addTab(QString::number(i + 1));
    tabs.SetTabColour(
        [&](int index) { return TabStateColour(states.at(size_t(index)), tabs.palette()); });
    tabs.setCurrentIndex(1);
    tabs.resize(tabs.sizeHint());
    tabs.show();

    TAboutBox about;
    about.ShowProgramDir(QStringLiteral("/home/operator/Karvel"), QString());
    about.show();

    TStateLists lists;
    lists.AddPin(1, 5);
    lists.AddPin(1, 2);
    lists.AddPin(3, 12);
    // One change refused by the accounting server, one held after a break in polling,
    // booked at a station three hours ahead of UTC: the list shows the station's wall
    // clock, whatever the zone of the machine that takes the picture.
    const auto aside = [](int64_t seq, QTime at, int line, int net, const char* product, double c,
                          double d, int attempts, const char* error) {
        constexpr int kUtcOffsetS = 3 * 3600;
        TLedgerDelivery row;
        row.change.seq = seq;
        row.change.changeId = "6f1c2a4e:" + std::to_string(seq);
        row.change.bookedAtMs =
            QDateTime(QDate(2026, 12, 13), at, QTimeZone(kUtcOffsetS)).toMSecsSinceEpoch();
        row.change.utcOffsetS = kUtcOffsetS;
        row.change.line = line;
        row.change.netNum = net;
        row.change.product = product;
        row.change.countC = c;
        row.change.countD = d;
        row.state = ledger::TDeliveryState::SetAside;
        row.attempts = attempts;
        row.lastError = error;
        return row;
    };
    const std::vector<TLedgerDelivery> asideRows {
        aside(101, QTime(9, 15, 32), 2, 7, "Ячмень", 18250.5, 49.9, 1,
              "Неверные аргументы: Count_D"),
        aside(102, QTime(10, 42, 7), 1, 5, "Пшеница", 20130.25, 612.4, 0,
              "после перерыва в опросе: прирост 612.40 кг не объясняется числом порций (3 по "
              "49.80..50.20 кг)")};
    TSetAsideModel asideModel(
        [] {
            return std::vector<int64_t> {101, 102};
        },
        [&asideRows](int64_t fromSeq, int) {
            std::vector<TLedgerDelivery> page;
            for (const TLedgerDelivery& row : asideRows)
                if (row.change.seq >= fromSeq)
                    page.push_back(row);
            return page;
        });
    asideModel.Reload();
    TLogFrm state; // after its list's model: the window goes first
    state.ShowState(lists.ShowData());
    state.ShowSetAside(&asideModel);
    // Where accounting stands, in the words the station uses: a station without MQTT whose
    // bus server holds 15230 changes, three waiting and the two above set aside.
    TSinkStand bus;
    bus.sink = ledger::TSink::Dbus;
    bus.summary = {.accounted = 15230, .waiting = 3, .setAside = 2, .oldestWaitingMs = 1000};
    state.ShowAccounting(AccountingSummaryLines({bus}, std::nullopt, QString(), 43000));
    // The whole-list answers for the selected change's product.
    state.ScopeBox()->setCurrentIndex(1);
    state.resize(760, 420);

    int failures = 0;
    // Let the windows come up and the animations move a few frames first.
    QTimer::singleShot(400, &app, [&] {
        failures += !Save(hoppers, dir, "hopper.png");
        failures += !Save(tabs, dir, "tabs.png");
        failures += !Save(about, dir, "about.png");
        failures += !Save(state, dir, "state-window.png");
        app.exit(failures);
    });
    return app.exec();
}
