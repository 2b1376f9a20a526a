// What the collector takes from a bookings topic, and why it refuses the rest.

#include "collector/booking_message.h"
#include "mqtt/accounting_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace karvel::collector::test {
namespace {

const QString kPrefix = QStringLiteral("karvel");
// A booking topic is the prefix, the station and "booking", joined by slashes.
const QString kTopic = QStringLiteral("karvel/st-1/booking");

// Builds a valid booking. extra goes just before the closing brace, so it must start with a comma.
QByteArray Good(const char* extra = "")
{
    return QByteArray(R"({"changeId":"st-1:17","time":"2026-12-13T10:00:00.000+03:00","line":2,)"
                      R"("netNum":5,"product":"Сахар","Count_C":1234.5,"Count_D":10.25)") +
        extra + "}";
}

TEST(BookingMessage, AGoodBookingIsReadWithItsSequence)
{
    // The station comes from the topic, and seq is the number after "st-1:" in changeId, here 17.
    const TReadBooking read = ReadBooking(kPrefix, kTopic, Good());
    ASSERT_TRUE(read.booking) << read.rejection;
    EXPECT_EQ(read.booking->station, "st-1");
    EXPECT_EQ(read.booking->seq, 17);
    EXPECT_EQ(read.booking->line, 2);
    EXPECT_EQ(read.booking->product, "Сахар");
    EXPECT_DOUBLE_EQ(read.booking->countD, 10.25);
    EXPECT_FALSE(read.booking->discarded);
    // discarded is read as a JSON flag. Without it, the booking is not discarded.
    const TReadBooking discard = ReadBooking(kPrefix, kTopic, Good(R"(,"discarded":true)"));
    ASSERT_TRUE(discard.booking);
    EXPECT_TRUE(discard.booking->discarded);
    // An id kept from an earlier version of the station is booked, outside the sequence.
    const TReadBooking legacy =
        ReadBooking(kPrefix, kTopic, QByteArray(Good()).replace("st-1:17", "A-000017"));
    ASSERT_TRUE(legacy.booking);
    EXPECT_EQ(legacy.booking->seq, 0);
}

TEST(BookingMessage, WhatIsNoBookingIsRefusedWithTheStationAndIdWhereTheyCanBeRead)
{
    // tellsStation says whether the refusal still names the station, and tellsId whether it still
    // names the change id.
    struct TCase {
        const char* what;
        QString topic;
        QByteArray payload;
        bool tellsStation;
        bool tellsId;
    };
    const QByteArray good = Good();
    // A payload that is not a JSON object, or has no changeId, gives the station but no id. Later
    // checks have both. A bad topic gives no station.
    const TCase cases[] = {
        {"not JSON", kTopic, "Count_D=10", true, false},
        {"an array", kTopic, "[1,2]", true, false},
        {"a NaN", kTopic, QByteArray(good).replace("10.25", "NaN"), true, true},
        {"no changeId", kTopic, QByteArray(good).replace("changeId", "change"), true, false},
        {"a missing field", kTopic, QByteArray(good).replace(R"("line":2,)", ""), true, true},
        {"a line out of range", kTopic, QByteArray(good).replace(R"("line":2)", R"("line":9)"),
         true, true},
        {"a number too large to be finite", kTopic, QByteArray(good).replace("1234.5", "1e999"),
         true, true},
        {"a number as text", kTopic, QByteArray(good).replace("10.25", R"("10.25")"), true, true},
        {"no time", kTopic, QByteArray(good).replace("2026-12-13T10:00:00.000+03:00", "yesterday"),
         true, true},
        {"discarded not a flag", kTopic, Good(R"(,"discarded":"yes")"), true, true},
        {"another station's id", kTopic, QByteArray(good).replace("st-1:17", "st-2:17"), true,
         true},
        {"a station id of an unknown form", QStringLiteral("karvel/st 1!/booking"), good, false,
         true},
        {"another topic", QStringLiteral("karvel/st-1/status"), good, false, false},
    };
    for (const TCase& c : cases) {
        const TReadBooking read = ReadBooking(kPrefix, c.topic, c.payload);
        EXPECT_FALSE(read.booking) << c.what;
        EXPECT_FALSE(read.rejection.empty()) << c.what;
        // The station is empty only when the topic is not a booking topic, or when its station
        // part has an unknown form.
        EXPECT_EQ(!read.station.isEmpty(), c.tellsStation) << c.what;
        if (c.tellsStation && c.tellsId) {
            // Only the case that puts another station's id in the payload expects st-2:17. The
            // refusal keeps the id as the payload gave it.
            EXPECT_EQ(read.changeId, c.payload.contains("st-2:17") ? "st-2:17" : "st-1:17")
                << c.what;
        }
    }
}

TEST(AccountingProtocol, AcknowledgementsAndReconciliationsReadBackAsWritten)
{
    TAccountingAck ack {"acc-a", {"st-1:1", "st-1:2"}, {{"st-1:3", "not JSON"}}, {}};
    // When the chain is empty, the JSON has no "chain" key at all.
    EXPECT_FALSE(QJsonDocument::fromJson(AckJson(ack)).object().contains("chain"));
    // A chain head is a position, a colon and 64 characters. ChainPosition reads the number before
    // the colon, here 12, and gives 0 when there is no number or the text is empty.
    ack.chain = "12:" + std::string(64, 'e');
    const TAccountingAck back = ParseAck(AckJson(ack));
    EXPECT_EQ(back.chain, ack.chain);
    EXPECT_EQ(ChainPosition(ack.chain), 12);
    EXPECT_EQ(ChainPosition("x:1"), 0);
    EXPECT_EQ(ChainPosition(""), 0);
    EXPECT_EQ(back.consumer, "acc-a");
    EXPECT_EQ(back.changeIds, ack.changeIds);
    EXPECT_EQ(back.rejected, ack.rejected);

    // The large seq values check that these numbers keep every digit on their way through the
    // JSON.
    TReconciliation r;
    r.consumer = "acc-a";
    r.atMs = 1765620000123;
    r.booked = 7;
    r.discarded = 1;
    r.conflicts = 1;
    r.first = 1772863504250001;
    r.contiguousTo = 1772863504250003;
    r.highest = 1772863504250009;
    r.missing = 2;
    r.gaps = {{1772863504250004, 1772863504250005}};
    r.discardedIds = {"st-1:1772863504250002"};
    r.conflictIds = {"st-1:1772863504250001"};
    // The station is passed to both the writer and the reader, and the result must equal the
    // original in every field.
    const auto parsed = ParseReconciliation("st-1", ReconciliationJson("st-1", r));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, r);
    // Text that is not JSON gives no reconciliation.
    EXPECT_FALSE(ParseReconciliation("st-1", "not json"));
}

} // namespace
} // namespace karvel::collector::test
