#pragma once

#include <QSet>
#include <QString>

namespace karvel::server {

// The change identities the server has booked, so that a change sent again (its first
// call timed out at the client, or the client was restarted before the answer came) is
// acknowledged without a second memo line. Kept in a file, one identity a line, so that
// a restarted server still knows them; an identity is on the disk before its call is
// answered.
class TBookedIds {
public:
    // No file name: kept in memory only, for this run.
    explicit TBookedIds(QString fileName = QString());
    // "$XDG_DATA_HOME/KarvelC/booked-ids" (XDG_DATA_HOME defaults to ~/.local/share).
    static QString DefaultFileName();

    bool Contains(const QString& changeId) const { return ids_.contains(changeId); }
    // Remembers the identity; false when it did not reach the disk (it is still
    // remembered for this run).
    bool Add(const QString& changeId);
    qsizetype Size() const { return ids_.size(); }

private:
    QString fileName_;
    QSet<QString> ids_;
    bool cutShort_ = false; // the file ends in a line a crash cut short
};

} // namespace karvel::server
