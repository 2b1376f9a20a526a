#pragma once
// The locale's long time format without its time-zone field: the work log and the test
// server's memo both write times the way the locale does, but never with a zone, and with
// plain spaces. Header only, so the test server shares it without linking anything of the
// main program.

#include <QLocale>
#include <QString>

namespace karvel {

inline QString TimeFormatWithoutZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        // Newer locale data puts a narrow or plain no-break space before "AM"/"PM": the
        // work log is Windows-1251, which has neither (it would read "?").
        out.append(c == QChar(0x202F) || c == QChar(0x00A0) ? QChar(u' ') : c);
    }
    return out.trimmed();
}

inline QString LongTimeFormatWithoutZone(const QLocale& locale)
{
    return TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
}

} // namespace karvel
