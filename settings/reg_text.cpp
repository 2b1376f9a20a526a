/*
 * Parses and writes the text of registry export files. Parsing decodes the bytes as UTF-16LE after
 * its byte order mark, or else as UTF-8, and checks the header line. It then reads sections and
 * their quoted-string or dword values into a map keyed by slash paths with the user hive removed,
 * records the first-seen order of paths, and stops at the first bad line with its number. Writing
 * turns each value back into text, groups values by section in the order the given ranks set, and
 * emits UTF-8 under the version 5 header.
 */
#include "settings/reg_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <vector>

namespace karvel {

namespace {

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");
const QString kUserHive = QStringLiteral("HKEY_CURRENT_USER\\");

// A decoded line with its 1-based number in the input, kept for error reports.
struct TLine {
    int number;
    QString text;
};

// Splits into lines, decoding each; a byte sequence that is not UTF-8 is reported on
// the line where it stands.
bool DecodeLines(const QByteArray& bytes, std::vector<TLine>& lines, TRegParse& result)
{
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        text = decoder.decode(bytes.mid(2));
        if (decoder.hasError() || bytes.size() % 2 != 0) {
            result.errorLine = 1;
            result.error = QStringLiteral("текст UTF-16 поврежден");
            return false;
        }
    } else {
        // Each UTF-8 line is decoded on its own, so a bad sequence on the third line sets
        // errorLine 3. A leading BOM is dropped and a CR before the LF is removed.
        const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
        const QList<QByteArray> raw = body.split('\n');
        for (qsizetype i = 0; i < raw.size(); ++i) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString line = decoder.decode(raw[i]);
            if (decoder.hasError()) {
                result.errorLine = static_cast<int>(i + 1);
                result.error = QStringLiteral("недопустимая последовательность UTF-8");
                return false;
            }
            if (line.endsWith(u'\r'))
                line.chop(1);
            lines.push_back({static_cast<int>(i + 1), line});
        }
        return true;
    }
    const QStringList raw = text.split(u'\n');
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QString line = raw[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        lines.push_back({static_cast<int>(i + 1), line});
    }
    return true;
}

// Reads a quoted text starting at `pos` (on the opening quote); leaves `pos` after the
// closing quote.
std::optional<QString> ReadQuoted(const QString& s, qsizetype& pos)
{
    // A backslash takes the next character literally, so a backslash then a quote gives a quote. A
    // text with no closing quote, or one ending on a backslash, gives nothing.
    if (pos >= s.size() || s[pos] != u'"')
        return std::nullopt;
    QString out;
    for (++pos; pos < s.size(); ++pos) {
        const QChar c = s[pos];
        if (c == u'"') {
            ++pos;
            return out;
        }
        if (c == u'\\') {
            if (++pos >= s.size())
                return std::nullopt;
            out.append(s[pos]);
            continue;
        }
        out.append(c);
    }
    return std::nullopt;
}

QString SectionPath(const QString& section)
{
    QString path = section.startsWith(kUserHive, Qt::CaseInsensitive)
        ? section.mid(kUserHive.size())
        : section;
    return path.replace(u'\\', u'/');
}

// One `"name"=value` line inside a section.
bool ParseValue(const QString& line, const QString& section, TRegParse& result, int number)
{
    auto fail = [&](const QString& why) {
        result.errorLine = number;
        result.error = why;
        return false;
    };
    qsizetype pos = 0;
    QString name;
    // @ stands for the key's default value and is kept as the name @.
    if (line.startsWith(u'@')) {
        name = QStringLiteral("@");
        pos = 1;
    } else {
        const auto quoted = ReadQuoted(line, pos);
        if (!quoted)
            return fail(QStringLiteral("ожидалось имя значения в кавычках"));
        name = *quoted;
    }
    // A slash would split the name into a further path level, so it is refused.
    if (name.isEmpty() || name.contains(u'/'))
        return fail(QStringLiteral("недопустимое имя значения"));
    if (pos >= line.size() || line[pos] != u'=')
        return fail(QStringLiteral("ожидался знак \"=\""));
    ++pos;
    QVariant value;
    if (pos < line.size() && line[pos] == u'"') {
        const auto text = ReadQuoted(line, pos);
        if (!text)
            return fail(QStringLiteral("строка не закрыта кавычкой"));
        value = *text;
    } else if (line.mid(pos, 6).compare(QStringLiteral("dword:"), Qt::CaseInsensitive) == 0) {
        pos += 6;
        qsizetype end = pos;
        // Up to nine hex digits are taken, so a ninth one makes the dword invalid instead of being
        // reported as extra text. dword:ffffffff gives the bits 0xFFFFFFFF, stored as qint32 -1.
        while (end < line.size() && end - pos < 9 &&
               QStringLiteral("0123456789abcdefABCDEF").contains(line[end]))
            ++end;
        bool ok = false;
        const uint32_t bits = line.mid(pos, end - pos).toUInt(&ok, 16);
        if (!ok || end == pos || end - pos > 8)
            return fail(QStringLiteral("неверное значение dword"));
        value = static_cast<qint32>(bits);
        pos = end;
    } else {
        return fail(QStringLiteral("неподдерживаемый тип значения"));
    }
    if (!line.mid(pos).trimmed().isEmpty())
        return fail(QStringLiteral("лишний текст после значения"));
    const QString path = SectionPath(section) + u'/' + name;
    // A repeated value name keeps its first place in the order but takes the last value.
    if (!result.values.contains(path))
        result.order.append(path);
    result.values.insert(path, value);
    return true;
}

} // namespace

TRegParse ParseRegText(const QByteArray& bytes)
{
    TRegParse result;
    std::vector<TLine> lines;
    if (!DecodeLines(bytes, lines, result))
        return result;
    bool headerSeen = false;
    QString section;
    for (const TLine& line : lines) {
        const QString text = line.text.trimmed();
        // Blank lines and lines starting with a semicolon are skipped everywhere, including before
        // the header.
        if (text.isEmpty() || text.startsWith(u';'))
            continue;
        if (!headerSeen) {
            // The first remaining line must be one of the two headers; a REGEDIT4 file is then
            // read the same way.
            if (text != kHeader5 && text != kHeader4) {
                result.errorLine = line.number;
                result.error = QStringLiteral("нет заголовка \"%1\"").arg(kHeader5);
                return result;
            }
            headerSeen = true;
            continue;
        }
        if (text.startsWith(u'[')) {
            // A section name needs at least one character between the brackets, and a [- line,
            // which deletes a key, is refused.
            if (!text.endsWith(u']') || text.size() < 3 || text[1] == u'-') {
                result.errorLine = line.number;
                result.error = QStringLiteral("неверное имя раздела");
                return result;
            }
            section = text.mid(1, text.size() - 2);
            continue;
        }
        if (section.isEmpty()) {
            result.errorLine = line.number;
            result.error = QStringLiteral("значение вне раздела");
            return result;
        }
        if (!ParseValue(text, section, result, line.number))
            return result;
    }
    if (!headerSeen && !lines.empty() && !bytes.trimmed().isEmpty()) {
        result.errorLine = 1;
        result.error = QStringLiteral("нет заголовка \"%1\"").arg(kHeader5);
    }
    return result;
}

namespace {

// The inverse of ReadQuoted: only backslash and quote are escaped.
QString Quote(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

std::optional<QString> ValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString s = value.toString();
        // A line break or NUL cannot be kept inside one quoted line, so such a string makes the
        // whole write fail.
        if (s.contains(u'\n') || s.contains(u'\r') || s.contains(QChar(0)))
            return std::nullopt;
        return Quote(s);
    }
    case QMetaType::Bool:
        return QStringLiteral("dword:%1").arg(value.toBool() ? 1 : 0, 8, 16, QChar(u'0'));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar: {
        // Accepted from INT32_MIN to UINT32_MAX and written as the 32-bit pattern: -1 and
        // 4294967295 both give dword:ffffffff, which reads back as -1.
        const qlonglong v = value.toLongLong();
        if (v < INT32_MIN || v > UINT32_MAX)
            return std::nullopt;
        return QStringLiteral("dword:%1").arg(static_cast<quint32>(v), 8, 16, QChar(u'0'));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// Fails without output on a path with no slash before its name, or on a value ValueText cannot
// write.
bool WriteRegText(const TRegMap& values, const std::function<int(const QString&)>& rank,
                  QByteArray& out)
{
    struct TEntry {
        QString section;
        QString name;
        int rank;
        QString text;
    };
    std::vector<TEntry> entries;
    QMap<QString, int> sectionRank;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().lastIndexOf(u'/');
        if (slash <= 0)
            return false; // a value outside any key
        const auto text = ValueText(it.value());
        if (!text)
            return false;
        // The path up to the last slash is the section and the rest is the name: Control/Mqtt/Host
        // splits into Control/Mqtt and Host.
        TEntry e {it.key().left(slash), it.key().mid(slash + 1), rank(it.key()), *text};
        // A section ranks by its lowest-ranked value, so it appears where its first known value
        // stood.
        auto found = sectionRank.find(e.section);
        if (found == sectionRank.end())
            sectionRank.insert(e.section, e.rank);
        else
            *found = std::min(*found, e.rank);
        entries.push_back(std::move(e));
    }
    // Sections sort by that rank, equal ranks by name, and values within a section by their own
    // rank. Ranks A/x 0, B/z 1, A/y 2 give section A with x then y, followed by B.
    std::stable_sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
        const int sa = sectionRank.value(a.section), sb = sectionRank.value(b.section);
        if (sa != sb)
            return sa < sb;
        if (a.section != b.section)
            return a.section < b.section;
        return a.rank < b.rank;
    });
    QString text = kHeader5 + QStringLiteral("\n");
    QString current;
    for (const TEntry& e : entries) {
        // The first entry always opens a section.
        if (e.section != current || (&e == &entries.front())) {
            current = e.section;
            QString key = current;
            key.replace(u'/', u'\\');
            if (!key.startsWith(QStringLiteral("HKEY_"), Qt::CaseInsensitive))
                key.prepend(kUserHive);
            text += QStringLiteral("\n[") + key + QStringLiteral("]\n");
        }
        text += (e.name == QStringLiteral("@") ? QStringLiteral("@") : Quote(e.name)) + u'=' +
            e.text + u'\n';
    }
    out = text.toUtf8();
    return true;
}

} // namespace karvel
