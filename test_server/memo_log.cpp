#include "test_server/memo_log.h"

#include <QFile>

namespace karvel::server {

TMemoLog::TMemoLog(QString fileName) : fileName_(std::move(fileName)) { }

TMemoLog TMemoLog::FromEnvironment()
{
    return TMemoLog(qEnvironmentVariable("KARVELC_MEMO_LOG"));
}

void TMemoLog::Append(const QString& line) const
{
    if (!Enabled())
        return;
    // Opened per line so that a reader sees every line as soon as it is written.
    QFile file(fileName_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + u'\n').toUtf8());
}

} // namespace karvel::server
