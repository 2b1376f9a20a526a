/*
 * Implements one accounting object: count calls become memo lines through the writer, and a single
 * event sink is connected and disconnected by cookie.
 */
#include "test_server/data_control_serv.h"

#include <QDateTime>
#include <QLocale>

namespace karvel::server {

TDataControlServ::TDataControlServ(QString owner, TLineWriter writer)
    : owner_(std::move(owner)), writer_(std::move(writer))
{ }

void TDataControlServ::AddCountLine(const TCountCall& call)
{
    // Without a writer the call is still accepted and nothing is written.
    if (writer_)
        writer_(MemoLine(call, QDateTime::currentDateTime(), QLocale::system()));
}

std::optional<quint32> TDataControlServ::Advise(const TEventSink& sink)
{
    if (eventSink_)
        return std::nullopt;
    // Cookies are never 0 and never reused within the object's life.
    cookie_ = ++lastCookie_;
    EventSinkChanged(sink);
    return cookie_;
}

bool TDataControlServ::Unadvise(quint32 cookie)
{
    // The cookie must match: after Advise returned 3, Unadvise(2) fails and Unadvise(3)
    // disconnects.
    if (!eventSink_ || cookie != cookie_)
        return false;
    cookie_ = 0;
    EventSinkChanged(std::nullopt);
    return true;
}

void TDataControlServ::EventSinkChanged(std::optional<TEventSink> sink)
{
    eventSink_ = std::move(sink);
    ++sinkChanges_;
}

} // namespace karvel::server
