#pragma once

#include "test_server/data_control_serv.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace karvel::server {

// The live accounting objects, each owned by the bus client that created it.
class TObjectRegistry : public QObject {
    Q_OBJECT
public:
    // Objects get paths "<basePath>/Object<n>"; n is never reused.
    TObjectRegistry(QString basePath, TLineWriter writer, QObject* parent = nullptr);
    ~TObjectRegistry() override;

    QString Create(const QString& owner);
    TDataControlServ* Find(const QString& path) const;
    bool Release(const QString& path);
    // Releases every object of a client that has left the bus; returns how many.
    int ReleaseOwnedBy(const QString& owner);

    int Count() const { return int(objects_.size()); }
    bool HasObjectsOf(const QString& owner) const;
    QStringList ChildNodes() const; // "Object1", ... for introspection

signals:
    void ObjectCountChanged(int count);
    // The last live object went away.
    void LastReleased();

private:
    void AfterRelease();

    QString basePath_;
    TLineWriter writer_;
    quint64 lastNumber_ = 0;
    std::map<QString, std::unique_ptr<TDataControlServ>> objects_;
};

} // namespace karvel::server
