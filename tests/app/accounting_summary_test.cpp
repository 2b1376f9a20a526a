// Where accounting stands, as the state and report windows say it: counted from a real
// ledger file, per sink, with the collector's word beside it.

#include "app/accounting_summary.h"
#include "ledger/ledger.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel::test {
namespace {

// Six changes one minute apart go into a real ledger, each sink gets its own outcomes, and the
// test checks both the counts read back per sink and the text lines built from them next to a
// collector's reconciliation.
TEST(AccountingSummary, EachSinkCountsWhatAccountingHoldsWhatWaitsAndSinceWhen)
{
    // The temporary directory and the ledger file inside it are removed when the test ends, so no
    // run sees another run's rows.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ledger.db"));
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path.toStdString(), "st-1")) << ledger.LastError();
    // ReadSinkStands is asked for the same two sinks in the same order below, and the checks take
    // index 0 as D-Bus and index 1 as MQTT.
    ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    std::vector<TLedgerChange> changes(6);
    for (size_t i = 0; i < changes.size(); ++i) {
        // Change i is booked i minutes after the first one; the ages expected in the text lines
        // depend on this 60000 ms step.
        changes[i].bookedAtMs = 1765620000000 + static_cast<int64_t>(i) * 60000;
        changes[i].line = 1;
        changes[i].netNum = 2;
        changes[i].product = "Сахар";
        changes[i].countC = 100.0 + static_cast<double>(i);
        changes[i].countD = 1;
    }
    // The outcome sets below take their seq values from the changes after this call.
    ASSERT_TRUE(ledger.AppendBatch(changes));
    // D-Bus: the first three delivered, the fourth set aside, two wait (the fifth the
    // oldest). MQTT: two accounted, one at the broker (waiting for accounting's word).
    TDeliveryOutcomes dbus;
    dbus.delivered = {changes[0].seq, changes[1].seq, changes[2].seq};
    dbus.setAside = {{changes[3].seq, "refused"}};
    ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, dbus));
    TDeliveryOutcomes mqtt;
    mqtt.delivered = {changes[0].seq, changes[1].seq};
    mqtt.atBroker = {changes[2].seq};
    ASSERT_TRUE(ledger.Record(ledger::TSink::Mqtt, mqtt));

    const auto stands = ReadSinkStands(path, {ledger::TSink::Dbus, ledger::TSink::Mqtt});
    ASSERT_TRUE(stands);
    ASSERT_EQ(stands->size(), 2u);
    const TSinkSummary& d = (*stands)[0].summary;
    // Three delivered count as accounted. The one set aside is counted apart and not as waiting,
    // so only the fifth and sixth changes wait.
    EXPECT_EQ(d.accounted, 3);
    EXPECT_EQ(d.waiting, 2);
    EXPECT_EQ(d.setAside, 1);
    // The fourth change is set aside, so the oldest waiting D-Bus change is the fifth (index 4).
    EXPECT_EQ(d.oldestWaitingMs, changes[4].bookedAtMs);
    const TSinkSummary& m = (*stands)[1].summary;
    EXPECT_EQ(m.accounted, 2);
    // The change at the broker still counts as waiting, together with the three that have no MQTT
    // outcome: indices 2 to 5, four in all.
    EXPECT_EQ(m.waiting, 4);
    // The change at the broker is therefore the oldest waiting one.
    EXPECT_EQ(m.oldestWaitingMs, changes[2].bookedAtMs);

    // The collector holds two changes, has them contiguous up to the second, has seen up to the
    // fourth, and reports the third as a one-change gap.
    TReconciliation collector;
    collector.consumer = "acc-a";
    collector.atMs = changes[5].bookedAtMs;
    collector.booked = 2;
    collector.first = changes[0].seq;
    collector.contiguousTo = changes[1].seq;
    collector.highest = changes[3].seq;
    collector.missing = 1;
    collector.gaps = {{changes[2].seq, changes[2].seq}};
    // Now is 30 s after the last booking. The D-Bus oldest (index 4) was booked one minute before
    // index 5, so it is 1 min 30 s old; the MQTT oldest (index 2) is 3 min 30 s old.
    const QStringList lines = AccountingSummaryLines(*stands, collector, QStringLiteral("st-1"),
                                                     changes[5].bookedAtMs + 30000);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              QStringLiteral("D-Bus: у учета 3, ждут 2 (самое давнее — 1 мин 30 с), отложено 1"));
    EXPECT_EQ(lines[1],
              QStringLiteral("MQTT: у учета 2, ждут 4 (самое давнее — 3 мин 30 с), отложено 0"));
    // Only a part of the collector line is matched; each seq appears as the station id, a colon
    // and the seq.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("хранит 2, без пропусков до st-1:%1, пропущено 1 "
                                                 "(первый пропуск: st-1:%2)")
                                      .arg(changes[1].seq)
                                      .arg(changes[2].seq)))
        << lines[2].toStdString();
}

// The cases cover each unit: seconds only, minutes with seconds, hours with minutes and days with
// hours.
TEST(AccountingSummary, AgesReadAsPeopleSayThem)
{
    EXPECT_EQ(AgeText(42000), QStringLiteral("42 с"));
    // 133000 ms is 2 min 13 s, so minutes and seconds are both shown.
    EXPECT_EQ(AgeText(133000), QStringLiteral("2 мин 13 с"));
    // From hours on the seconds are dropped and the minutes have two digits: 3 h 5 min gives "05".
    EXPECT_EQ(AgeText(3 * 3600000 + 5 * 60000), QStringLiteral("3 ч 05 мин"));
    // From days on the minutes are dropped too: 2 days and 4 hours shows as two units.
    EXPECT_EQ(AgeText(2 * 86400000 + 4 * 3600000), QStringLiteral("2 сут 4 ч"));
    EXPECT_EQ(AgeText(-5000), QStringLiteral("0 с")); // a clock set back
}

} // namespace
} // namespace karvel::test
