/*
 * Builds the text of each work log entry, each starting with the caller's time stamp. Terminal
 * entries add the line and network number through TerminalPart, and any error or reason text from
 * elsewhere is flattened to one line, so each entry takes one line of the file that TWorkLog
 * writes. LogOperatorLine renders an operator trail row from its action, values, outcome and user.
 */
#include "app/work_log_lines.h"

namespace karvel {

namespace {

// A text of somebody else's (an error) on one log line.
QString OneLine(QString text)
{
    // Both CR and LF become spaces, so a CRLF pair becomes two spaces and the entry stays on one
    // file line.
    return text.replace(u'\r', u' ').replace(u'\n', u' ');
}

QString TerminalPart(const QString& when, int line, uint8_t netNum)
{
    // The text already contains the time, line and terminal, and callers append only " - " and the
    // event.
    return when + QStringLiteral(" Линия %1, Весы  %2").arg(line).arg(netNum);
}

} // namespace

QString LogStartLine(const QString& when)
{
    return when + QStringLiteral("  -  Старт");
}

QString LogStopLine(const QString& when)
{
    return when + QStringLiteral("  -  Стоп");
}

QString LogLinkLostLine(const QString& when, int line, uint8_t netNum)
{
    return TerminalPart(when, line, netNum) + QStringLiteral("  -  Потеря связи");
}

QString LogLinkBackLine(const QString& when, int line, uint8_t netNum)
{
    return TerminalPart(when, line, netNum) + QStringLiteral("  -  Возобновление связи");
}

QString LogAccountingFailedLine(const QString& when, int line, uint8_t netNum, const QString& error)
{
    // The error comes from the accounting side and may contain line breaks, so it is flattened.
    return TerminalPart(when, line, netNum) +
        QStringLiteral("  -  Учет не принял изменение, оно записано в журнал: ") + OneLine(error);
}

QString LogAccountingSlowLine(const QString& when, int line, uint8_t netNum, int waitedMs)
{
    // waitedMs is written in milliseconds, as given.
    return TerminalPart(when, line, netNum) +
        QStringLiteral("  -  Сервер учета отвечает медленно: ответа нет дольше %1 мс, "
                       "изменение не отправляется снова, пока сервер работает")
            .arg(waitedMs);
}

QString LogLineEventLine(const QString& when, int line, const QString& text)
{
    return when + QStringLiteral("  -  Линия %1: ").arg(line) + OneLine(text);
}

QString LogAlarmSoundFailedLine(const QString& when, const QString& error)
{
    return when + QStringLiteral("  -  Сбой звука тревоги: ") + OneLine(error);
}

QString LogSetAsideLine(const QString& when, int line, uint8_t netNum, const QString& changeId,
                        const QString& error)
{
    // The error is flattened here the same way OneLine does it.
    QString oneLine = error;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    return TerminalPart(when, line, netNum) + QStringLiteral("  -  Учет отказал в изменении ") +
        changeId + QStringLiteral(", оно отложено: ") + oneLine;
}

QString LogAccountingRejectedLine(const QString& when, int count, const QString& reason)
{
    return when + QStringLiteral("  -  Учет отклонил изменений: %1, они отложены: ").arg(count) +
        OneLine(reason);
}

QString LogKeptInMemoryLine(const QString& when, int line, uint8_t netNum, const QString& error)
{
    QString oneLine = error;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    return TerminalPart(when, line, netNum) +
        QStringLiteral("  -  Изменение не записано в журнал учета на диске, хранится в памяти: ") +
        oneLine;
}

namespace {

QString BreakPart(double countD, const QString& from, const QString& to)
{
    // The weight has two decimals: 12.5 is written as "12.50".
    return QStringLiteral("%1 кг (перерыв в опросе с %2 по %3)")
        .arg(QString::number(countD, 'f', 2), from, to);
}

} // namespace

QString LogBookedAfterBreakLine(const QString& when, int line, uint8_t netNum, double countD,
                                bool zeroed, const QString& from, const QString& to)
{
    // zeroed chooses the wording for terminal counters reset during the break over the wording for
    // weight added during it; the amount and period part is the same in both.
    return TerminalPart(when, line, netNum) +
        (zeroed
             ? QStringLiteral("  -  Счетчики весов обнулены во время перерыва, учтен новый итог ")
             : QStringLiteral("  -  Учтено взвешенное во время перерыва: ")) +
        BreakPart(countD, from, to);
}

QString LogHeldAfterBreakLine(const QString& when, int line, uint8_t netNum, double countD,
                              const QString& reason, const QString& from, const QString& to)
{
    return TerminalPart(when, line, netNum) +
        QStringLiteral("  -  Изменение после перерыва отложено до решения администратора: ") +
        BreakPart(countD, from, to) + QStringLiteral(": ") + OneLine(reason);
}

QString TrailActionText(const std::string& action)
{
    return QString::fromStdString(TrailActionName(action));
}

QString TrailOutcomeText(const std::string& outcome)
{
    return OneLine(QString::fromStdString(TrailOutcomeName(outcome)));
}

QString LogOperatorLine(const QString& when, const TTrailRow& row)
{
    // With both a line and a network number the full terminal part is used; with only a line, just
    // the line; otherwise only the time.
    QString text = row.line > 0 && row.netNum > 0
        ? TerminalPart(when, row.line, static_cast<uint8_t>(row.netNum))
        : (row.line > 0 ? when + QStringLiteral(" Линия %1").arg(row.line) : when);
    text += QStringLiteral("  -  ") + TrailActionText(row.action);
    // The product is named only when no single terminal is given, since the terminal already
    // identifies the change.
    if (!row.product.empty() && row.netNum == 0)
        text += QStringLiteral(", продукт ") + QString::fromStdString(row.product);
    // The old and new values are shown when either of them is present; an empty one appears as
    // nothing after its label.
    if (!row.before.empty() || !row.after.empty())
        text += QStringLiteral(": было ") + OneLine(QString::fromStdString(row.before)) +
            QStringLiteral(", стало ") + OneLine(QString::fromStdString(row.after));
    text += QStringLiteral(" - ") + TrailOutcomeText(row.outcome);
    // The user and whether the administrator password was used are added only to rows with refers
    // 0.
    if (row.refers == 0)
        text += QStringLiteral(" (пользователь ") + QString::fromStdString(row.login) +
            (row.admin ? QStringLiteral(", с паролем администратора)") : QStringLiteral(")"));
    return text;
}

} // namespace karvel
