/*
 * Exercises TObjectRegistry and the connection point of TDataControlServ. The registry numbers
 * objects below a base path from a counter that never reuses a number, and it records the client
 * bus name each object was created for. Objects are removed one path at a time or all of a
 * client's objects together, and LastReleased fires when the last object goes. Lines that objects
 * write are passed to the writer given to the registry. Each object accepts one event sink at a
 * time, identified by a cookie, and counts how often its sink changed.
 */
#include "test_server/object_registry.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace karvel::server {
namespace {

const QString kBase = QStringLiteral("/KarvelC/DataControlServ");

TEST(ObjectRegistryTest, ObjectsGetFreshPathsBelowTheFactory)
{
    TObjectRegistry registry(kBase, {});
    const QString a = registry.Create(QStringLiteral(":1.7"));
    const QString b = registry.Create(QStringLiteral(":1.8"));
    EXPECT_EQ(a, kBase + QStringLiteral("/Object1"));
    EXPECT_EQ(b, kBase + QStringLiteral("/Object2"));
    // Release returns false for a path that is already gone.
    ASSERT_TRUE(registry.Release(a));
    // A released path is never handed out again.
    EXPECT_EQ(registry.Create(QStringLiteral(":1.7")), kBase + QStringLiteral("/Object3"));
    // Only live objects are listed as child nodes, by their last path element.
    EXPECT_EQ(registry.ChildNodes(), (QStringList {"Object2", "Object3"}));
}

TEST(ObjectRegistryTest, LastReleaseIsAnnouncedOnce)
{
    TObjectRegistry registry(kBase, {});
    QSignalSpy last(&registry, &TObjectRegistry::LastReleased);
    const QString a = registry.Create(QStringLiteral(":1.7"));
    const QString b = registry.Create(QStringLiteral(":1.7"));
    EXPECT_TRUE(registry.Release(a));
    EXPECT_EQ(last.count(), 0);
    // Because this release fails, it does not count toward the last-release signal.
    EXPECT_FALSE(registry.Release(a)); // already gone
    EXPECT_TRUE(registry.Release(b));
    EXPECT_EQ(last.count(), 1);
    EXPECT_EQ(registry.Find(b), nullptr);
}

TEST(ObjectRegistryTest, AClientLeavingReleasesAllItsObjectsOnly)
{
    TObjectRegistry registry(kBase, {});
    QSignalSpy last(&registry, &TObjectRegistry::LastReleased);
    registry.Create(QStringLiteral(":1.7"));
    registry.Create(QStringLiteral(":1.7"));
    const QString other = registry.Create(QStringLiteral(":1.9"));

    // It returns how many objects it released. The other client's object keeps the registry
    // non-empty, so the signal does not fire yet.
    EXPECT_EQ(registry.ReleaseOwnedBy(QStringLiteral(":1.7")), 2);
    EXPECT_FALSE(registry.HasObjectsOf(QStringLiteral(":1.7")));
    EXPECT_EQ(registry.Count(), 1);
    EXPECT_NE(registry.Find(other), nullptr);
    EXPECT_EQ(last.count(), 0);

    EXPECT_EQ(registry.ReleaseOwnedBy(QStringLiteral(":1.9")), 1);
    EXPECT_EQ(last.count(), 1);
    // With nothing left, it releases nothing, and the signal is not sent a second time.
    EXPECT_EQ(registry.ReleaseOwnedBy(QStringLiteral(":1.9")), 0);
    EXPECT_EQ(last.count(), 1);
}

TEST(ObjectRegistryTest, ObjectsWriteThroughTheGivenWriter)
{
    QStringList lines;
    TObjectRegistry registry(kBase, [&](const QString& line) { lines.append(line); });
    TCountCall call;
    call.line = 3;
    call.netNum = 9;
    call.product = QStringLiteral("Рис");
    call.countC = 10000;
    call.countD = 5000;
    // The call's countC of 10000 prints as 1.
    registry.Find(registry.Create(QStringLiteral(":1.7")))->AddCountLine(call);
    ASSERT_EQ(lines.size(), 1);
    // The time is not given here, so only the part after it is compared.
    EXPECT_TRUE(lines.front().contains(
        QStringLiteral("  Линия 3; Продукт: Рис Сетевой номер:9;  С:1;  D:")))
        << lines.front().toStdString();
}

TEST(ConnectionPointTest, TakesASingleSink)
{
    TDataControlServ object(QStringLiteral(":1.7"), {});
    const auto first = object.Advise({QStringLiteral(":1.7"), QStringLiteral("/sink")});
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(*first, 0u);
    EXPECT_EQ(object.SinkChanges(), 1);

    // A second sink is refused and the connect notification does not run for it.
    EXPECT_FALSE(object.Advise({QStringLiteral(":1.8"), QStringLiteral("/other")}).has_value());
    EXPECT_EQ(object.SinkChanges(), 1);
    EXPECT_EQ(object.EventSink()->path, QStringLiteral("/sink"));

    // A cookie that was not handed out is refused, and the sink stays in place.
    EXPECT_FALSE(object.Unadvise(*first + 1));
    EXPECT_TRUE(object.Unadvise(*first));
    EXPECT_FALSE(object.EventSink().has_value());
    EXPECT_EQ(object.SinkChanges(), 2);
    // Once removed, the same cookie cannot be used again.
    EXPECT_FALSE(object.Unadvise(*first));

    // Free again; the new connection has a new cookie.
    const auto second = object.Advise({QStringLiteral(":1.8"), QStringLiteral("/other")});
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
}

} // namespace
} // namespace karvel::server
