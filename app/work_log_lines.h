#pragma once
// The lines of the work log. `when` is the date-time text; line is 1..4.

#include "ledger/ledger_chain.h"
#include "ledger/trail_texts.h"

#include <QString>

#include <cstdint>

namespace karvel {

QString LogStartLine(const QString& when);
QString LogStopLine(const QString& when);
QString LogLinkLostLine(const QString& when, int line, uint8_t netNum);
QString LogLinkBackLine(const QString& when, int line, uint8_t netNum);
// A booked change that did not reach the accounting server and waits in the ledger.
QString LogAccountingFailedLine(const QString& when, int line, uint8_t netNum,
                                const QString& error);
// An event of a line's port: lost, back, writes failing, another talker on the line.
// The accounting server keeps a call longer than the time-out (once per run).
QString LogAccountingSlowLine(const QString& when, int line, uint8_t netNum, int waitedMs);
QString LogLineEventLine(const QString& when, int line, const QString& text);
// The alarm sound stopped in the middle of an alarm because the audio output failed.
QString LogAlarmSoundFailedLine(const QString& when, const QString& error);

// A change the accounting server refused for good: set aside, forwarding goes on.
// Accounting (over MQTT) rejected changes; they are set aside.
QString LogAccountingRejectedLine(const QString& when, int count, const QString& reason);
QString LogSetAsideLine(const QString& when, int line, uint8_t netNum, const QString& changeId,
                        const QString& error);
// A booked change the ledger did not take: kept in memory.
QString LogKeptInMemoryLine(const QString& when, int line, uint8_t netNum, const QString& error);

// A change booked after a break in polling (`from` and `to` are date-time texts): the
// growth the portions explain, or the new total after the counters were zeroed.
QString LogBookedAfterBreakLine(const QString& when, int line, uint8_t netNum, double countD,
                                bool zeroed, const QString& from, const QString& to);
// A change after a break that does not fit: booked, held for the administrator.
QString LogHeldAfterBreakLine(const QString& when, int line, uint8_t netNum, double countD,
                              const QString& reason, const QString& from, const QString& to);

// The operator trail's texts: an action by its code ("start", "doz-write", ...) and an
// outcome ("given", "acknowledged", "replaced", "dropped", "done: N", "failed") in Russian,
// as the work log and the report window show them; docs/operator.md lists them.
QString TrailActionText(const std::string& action);
QString TrailOutcomeText(const std::string& outcome);
// An operator's action or a command's outcome: the terminal's part where there is one, then
// the action, its values and the user ("оператор ivan", "с паролем администратора").
QString LogOperatorLine(const QString& when, const TTrailRow& row);

} // namespace karvel
