// Code page, password scrambling, state lists, date-time text and the lines of the log.
#include "app/cp1251.h"
#include "app/date_time_text.h"
#include "app/main_core.h"
#include "app/state_lists.h"
#include "app/work_log_lines.h"
#include "settings/crypt_psw.h"
#include "shared/long_time_format.h"

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace karvel {
namespace {

// Converts each of the 256 single bytes with both the C library's iconv and FromCp1251/ToCp1251,
// so the whole code page table is checked one byte at a time.
TEST(Cp1251, EveryByteAgreesWithTheSystemConverter)
{
    // iconv_open returns (iconv_t)-1 when it cannot convert between the two encodings. In that
    // case the test skips instead of failing, because the reference converter is what is missing.
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library has no CP1251 converter";
    // Each byte is converted on its own. The 8-byte output buffer is larger than any single UTF-8
    // character, which takes at most 4 bytes.
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out[8] = {};
        char* inPtr = &in;
        char* outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        // iconv returns (size_t)-1 for a byte it cannot map. Such a byte has no character in the
        // reference, so only the replacement check applies to it.
        const bool known = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
        const QString ours = FromCp1251(QByteArray(1, in));
        if (known) {
            // outPtr - out is the number of UTF-8 bytes iconv wrote, so the expected QString is
            // built from exactly those bytes.
            EXPECT_EQ(ours, QString::fromUtf8(out, outPtr - out)) << "byte " << b;
            // Converting back must give the same single byte, so every byte the reference knows
            // maps one to one.
            EXPECT_EQ(ToCp1251(ours), QByteArray(1, in)) << "byte " << b;
        } else {
            // A byte the reference cannot map must come back as U+FFFD, the Unicode replacement
            // character.
            EXPECT_EQ(ours, QString(QChar(0xFFFD))) << "byte " << b;
        }
    }
    // This line is reached only with a valid descriptor, because the skip above returns before any
    // iconv call.
    iconv_close(cd);
}

TEST(Cp1251, RussianTextAndUnmappableCharacters)
{
    // Cyrillic letters, the numero sign and ё each become one byte, while the digit and the spaces
    // stay ASCII.
    EXPECT_EQ(ToCp1251(QStringLiteral("Пшеница №5 ё")),
              QByteArray("\xCF\xF8\xE5\xED\xE8\xF6\xE0 \xB9"
                         "5 \xB8"));
    // A character with no byte in the code page, here a CJK ideograph, becomes '?' and the
    // characters around it are kept.
    EXPECT_EQ(ToCp1251(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    // The narrow no-break space U+202F is expected to become the single byte A0 rather than '?'.
    EXPECT_EQ(ToCp1251(QStringLiteral("1\u202F2")),
              QByteArray("1\xA0"
                         "2"));
}

TEST(CryptPsw, IsItsOwnInverseAndKeepsTheLength)
{
    // The samples cover empty text, digits, Cyrillic including ё and Ё, quote, backslash and
    // bracket characters, and one character outside the BMP that QString holds as a surrogate
    // pair.
    for (const QString& text :
         {QString(), QStringLiteral("90876590876590876"), QStringLiteral("Пароль-ёЁ"),
          QStringLiteral("x\\\"[%"), QStringLiteral("\U0001F600")}) {
        const QString scrambled = CryptPsw(text);
        // size() counts UTF-16 units, so for the emoji case this checks that both halves of the
        // surrogate pair stay as two units.
        EXPECT_EQ(scrambled.size(), text.size());
        // Applying CryptPsw to its own output must give back the original text, which makes the
        // scrambling its own inverse.
        EXPECT_EQ(CryptPsw(scrambled), text);
        // Empty text has nothing to change, so only non-empty text is required to differ from its
        // scrambled form.
        if (!text.isEmpty()) {
            EXPECT_NE(scrambled, text);
        }
    }
    // This fixed input and output pin the exact scrambling. Any self-inverse mapping that keeps
    // the length would pass the loop above, so the loop alone cannot do this.
    EXPECT_EQ(CryptPsw(QStringLiteral("90")), QStringLiteral(">7"));
    // Only the range of kPasswordMask is checked here. Its value is not tied to the "90" case.
    EXPECT_TRUE(kPasswordMask >= 1 && kPasswordMask <= 9);
}

TEST(StateLists, AddDropFindAndText)
{
    TStateLists lists;
    // Entries are keyed by the pair (line, number). Adding a pair that is already listed changes
    // nothing, and the same number on another line is a separate entry.
    lists.AddPin(1, 5);
    lists.AddPin(3, 12);
    lists.AddPin(1, 2);
    lists.AddPin(1, 5); // already listed
    lists.AddPin(2, 5); // same number, other line
    EXPECT_EQ(lists.FindPin(1, 5), 0);
    EXPECT_EQ(lists.FindPin(1, 2), 1);
    EXPECT_EQ(lists.FindPin(4, 5), -1);
    // The expected text is ordered by line (1, 1, 2, 3) and keeps the order of addition within a
    // line. So (3, 12), although added second, comes last, and (1, 5) still comes before (1, 2).
    EXPECT_EQ(lists.ShowData(),
              (QStringList {QStringLiteral("Линия 1  Весы 5 - отсутствует связь!"),
                            QStringLiteral("Линия 1  Весы 2 - отсутствует связь!"),
                            QStringLiteral("Линия 2  Весы 5 - отсутствует связь!"),
                            QStringLiteral("Линия 3  Весы 12 - отсутствует связь!")}));
    // Dropping a pair that is not in the list leaves the count at 4.
    lists.DropPin(1, 77); // not listed: no change
    EXPECT_EQ(lists.ShowData().size(), 4);
    lists.DropPin(1, 5);
    // Once (1, 5) is dropped, (1, 2) moves from position 1 to 0. Positions shift after a drop and
    // are not fixed ids.
    EXPECT_EQ(lists.FindPin(1, 2), 0);
    lists.DropPin(1, 2);
    lists.DropPin(2, 5);
    lists.DropPin(3, 12);
    // After every pair is dropped, ShowData returns an empty list rather than a header or
    // placeholder line.
    EXPECT_TRUE(lists.ShowData().isEmpty());
}

TEST(DateTimeText, ShortDateBlankLongTimeWithoutZone)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 4));
    // The Russian short date pads the day and month to two digits, and the time includes seconds.
    EXPECT_EQ(DateTimeText(when, ru), QStringLiteral("07.03.2026 09:05:04"));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The US short date has no padding and a two-digit year. The time keeps its seconds and AM
    // marker but loses the zone field of the long time format.
    EXPECT_EQ(DateTimeText(when, us), QStringLiteral("3/7/26 9:05:04 AM")); // no time zone
}

// Newer locale data writes "h:mm:ss\u202Fa t": the zone goes, and the work log (Windows-1251)
// gets a plain space where it would otherwise get "?".
TEST(DateTimeText, TheTimeFormatKeepsNoZoneAndNoNoBreakSpace)
{
    // The trailing zone field " t" is removed, the narrow no-break space U+202F becomes a plain
    // space, and "ap" is kept.
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("h:mm:ss\u202Fap t")),
              QStringLiteral("h:mm:ss ap"));
    // U+00A0 also becomes a plain space. The quoted 'tz' is literal text, so it stays, and only
    // the bare t field is removed.
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("HH:mm:ss\u00A0'tz' t")),
              QStringLiteral("HH:mm:ss 'tz'"));
    // A format with no zone field and no special space passes through unchanged.
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("H:mm:ss")), QStringLiteral("H:mm:ss"));
}

TEST(DateTimeText, MidnightGivesTheDateOnly)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    // At exactly midnight only the date is written.
    EXPECT_EQ(DateTimeText(QDateTime(QDate(2026, 3, 7), QTime(0, 0)), ru),
              QStringLiteral("07.03.2026"));
    // One second past midnight is enough to bring the time part back.
    EXPECT_NE(DateTimeText(QDateTime(QDate(2026, 3, 7), QTime(0, 0, 1)), ru),
              QStringLiteral("07.03.2026"));
}

TEST(LogLines, FormatsInTheCodePage)
{
    // The date is plain text that the log line functions take as given, so any string works here.
    const QString d = QStringLiteral("07.03.2026 9:05:04");
    // Each case pairs the QString a log function builds with the exact bytes expected from
    // ToCp1251.
    struct Case {
        QString line;
        QByteArray bytes;
    } cases[] = {
        {LogStartLine(d), "07.03.2026 9:05:04  -  \xD1\xF2\xE0\xF0\xF2"},
        {LogStopLine(d), "07.03.2026 9:05:04  -  \xD1\xF2\xEE\xEF"},
        {LogLinkLostLine(d, 2, 5),
         "07.03.2026 9:05:04 \xCB\xE8\xED\xE8\xFF 2, \xC2\xE5\xF1\xFB  5  -  "
         "\xCF\xEE\xF2\xE5\xF0\xFF \xF1\xE2\xFF\xE7\xE8"},
        {LogLinkBackLine(d, 4, 200),
         "07.03.2026 9:05:04 \xCB\xE8\xED\xE8\xFF 4, \xC2\xE5\xF1\xFB  200  -  "
         "\xC2\xEE\xE7\xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xF1\xE2\xFF\xE7\xE8"},
        // An event of a line's port, on one log line whatever its text holds.
        {LogLineEventLine(d, 3, QStringLiteral("Порт COM3 потерян (/dev/x)\nснова")),
         "07.03.2026 9:05:04"
         "  -  \xCB\xE8\xED\xE8\xFF 3: \xCF\xEE\xF0\xF2 COM3 \xEF\xEE\xF2\xE5\xF0\xFF\xED (/dev/x) "
         "\xF1\xED\xEE\xE2\xE0"},
    };
    // Comparing bytes instead of QStrings also checks that every character of these lines has a
    // byte in the code page, so none is turned into '?'.
    for (const Case& c : cases)
        EXPECT_EQ(ToCp1251(c.line), c.bytes) << c.line.toStdString();
}

TEST(LogLines, OperatorActionsNameTheActionTheValuesTheOutcomeAndTheUser)
{
    const QString d = QStringLiteral("07.03.2026 9:05:04");
    // start is a command given by an ordinary user. The other rows are copies or variants, and
    // each one changes the parts of the text that the cases below compare.
    TTrailRow start;
    start.login = "ivan";
    start.action = "start";
    start.line = 1;
    start.netNum = 5;
    start.product = "Рожь";
    start.outcome = "given";
    // With refers set and an acknowledged outcome, the expected line reports that the scales
    // answered and names no user.
    TTrailRow answered = start;
    answered.refers = 7;
    answered.outcome = "acknowledged";
    // For the doz-write action, the expected line lists the values before and after the write.
    TTrailRow doz = start;
    doz.action = "doz-write";
    doz.before = "1=50.0; 2=1.0";
    doz.after = "1=55.0; 2=1.0";
    // discard sets no line or scales number, and the expected line has no line and scales part.
    // With admin set, the line also says the administrator password was used.
    TTrailRow discard;
    discard.login = "anna";
    discard.admin = true;
    discard.action = "discard";
    discard.product = "Овес";
    // The number after "done: " appears in the expected text as the count of changes.
    discard.outcome = "done: 10";
    const std::pair<TTrailRow, QString> cases[] = {
        {start,
         "07.03.2026 9:05:04 Линия 1, Весы  5  -  Пуск - команда подана (пользователь ivan)"},
        {answered, "07.03.2026 9:05:04 Линия 1, Весы  5  -  Пуск - выполнена: весы ответили"},
        {doz,
         "07.03.2026 9:05:04 Линия 1, Весы  5  -  Запись параметров дозирования: было "
         "1=50.0; 2=1.0, стало 1=55.0; 2=1.0 - команда подана (пользователь ivan)"},
        {discard,
         "07.03.2026 9:05:04  -  Отбросить отложенные изменения, продукт Овес - "
         "выполнено, изменений: 10 (пользователь anna, с паролем администратора)"},
    };
    // LogOperatorLine builds the whole line from the date text and a single row.
    for (const auto& [row, text] : cases)
        EXPECT_EQ(LogOperatorLine(d, row), text);
    // TrailOutcomeText also covers outcome keys that none of the rows above use.
    EXPECT_EQ(TrailOutcomeText("replaced"),
              QStringLiteral("заменена следующей командой, не отправлена"));
    EXPECT_EQ(TrailOutcomeText("dropped"),
              QStringLiteral("отброшена: не отправлена до перезагрузки"));
}

TEST(StatusText, CounterChange)
{
    // CountStatusText is static and puts the product, number and the two counter texts into the
    // line exactly as given, without reformatting the numbers.
    EXPECT_EQ(TMainCore::CountStatusText(QStringLiteral("Пшеница"), 12, QStringLiteral("1234.50"),
                                         QStringLiteral("10.25")),
              QStringLiteral("Весы: Пшеница; № 12; C: 1234.50; d: 10.25"));
}

} // namespace
} // namespace karvel
