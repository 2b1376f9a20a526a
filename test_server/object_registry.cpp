/*
 * Keeps the live accounting objects in a map from bus path to owned object, each tagged with the
 * client that created it. Create takes paths from a counter that only grows, so a released path is
 * never handed out again. Release and ReleaseOwnedBy delete objects, then report the new count,
 * and also LastReleased once the map is empty.
 */
#include "test_server/object_registry.h"

namespace karvel::server {

TObjectRegistry::TObjectRegistry(QString basePath, TLineWriter writer, QObject* parent)
    : QObject(parent), basePath_(std::move(basePath)), writer_(std::move(writer))
{ }

TObjectRegistry::~TObjectRegistry() = default;

QString TObjectRegistry::Create(const QString& owner)
{
    // The pre-increment makes the first path end in Object1: base "/a" gives "/a/Object1", then
    // "/a/Object2".
    const QString path = basePath_ + QStringLiteral("/Object") + QString::number(++lastNumber_);
    objects_.emplace(path, std::make_unique<TDataControlServ>(owner, writer_));
    emit ObjectCountChanged(Count());
    return path;
}

TDataControlServ* TObjectRegistry::Find(const QString& path) const
{
    const auto it = objects_.find(path);
    return it == objects_.end() ? nullptr : it->second.get();
}

bool TObjectRegistry::Release(const QString& path)
{
    if (objects_.erase(path) == 0)
        return false;
    AfterRelease();
    return true;
}

int TObjectRegistry::ReleaseOwnedBy(const QString& owner)
{
    const int released = int(
        std::erase_if(objects_, [&](const auto& entry) { return entry.second->Owner() == owner; }));
    // A client that held no objects causes no signal at all.
    if (released > 0)
        AfterRelease();
    return released;
}

bool TObjectRegistry::HasObjectsOf(const QString& owner) const
{
    return std::any_of(objects_.begin(), objects_.end(),
                       [&](const auto& entry) { return entry.second->Owner() == owner; });
}

QStringList TObjectRegistry::ChildNodes() const
{
    QStringList nodes;
    for (const auto& entry : objects_)
        nodes.append(entry.first.mid(basePath_.size() + 1));
    return nodes;
}

void TObjectRegistry::AfterRelease()
{
    emit ObjectCountChanged(Count());
    if (objects_.empty())
        emit LastReleased();
}

} // namespace karvel::server
