/*
 * Wraps a QSettings object bound to one .reg text file in the format from RegFormat, and gives
 * typed reads and writes of values addressed by a backslash key and a value name. Reads go
 * straight to the QSettings cache. Writes first record the value's order through
 * NoteRegValueOrder, then mark the store as changed, and only Flush puts them on disk. An existing
 * file is parsed with ParseRegText on open and before each Flush, so a damaged file is reported
 * with its line instead of being overwritten. Failures are thrown as TStepError with the
 * operator's text.
 */
#include "settings/config_store.h"

#include "settings/reg_format.h"
#include "settings/reg_text.h"
#include "settings/step_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace karvel {

namespace {

// Turns a backslash key and a value name into the slash path QSettings uses: key Control\Mqtt and
// name Host give Control/Mqtt/Host.
QString ValuePath(const QString& key, const QString& name)
{
    QString path = key;
    path.replace(u'\\', u'/');
    return path + u'/' + name;
}

// Operator texts for a value that is absent and for one whose stored type does not match the read.
QString MissingText(const QString& key, const QString& name)
{
    return QStringLiteral("Значение \"%1\" в разделе \"%2\" отсутствует").arg(name, key);
}

QString WrongTypeText(const QString& key, const QString& name)
{
    return QStringLiteral("Неверный тип данных значения \"%1\" в разделе \"%2\"").arg(name, key);
}

} // namespace

// XDG_CONFIG_HOME is used only when it is set and absolute, otherwise ~/.config. With it unset and
// a home of /home/u, the result is /home/u/.config/Vistam/Karvel_net.reg; cleanPath removes
// doubled or trailing slashes taken from the variable.
QString TConfigStore::DefaultPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/Vistam/Karvel_net.reg"));
}

// The path is made absolute first, so it matches the absolute file names under which the order
// table ranks values. The file is checked before QSettings is created, so a damaged file is thrown
// with its line and reason rather than as a bare open failure.
TConfigStore::TConfigStore(QString path) : path_(QFileInfo(path).absoluteFilePath())
{
    CheckFile();
    settings_ = std::make_unique<QSettings>(path_, RegFormat());
    if (settings_->status() != QSettings::NoError)
        ThrowOpenError();
}

// QSettings reports a faulty file only when it reads it, not when it serves the file
// from its cache, and it would write its values over such a file. So the file is checked
// here on every open and before every write.
void TConfigStore::CheckFile() const
{
    QFile file(path_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw TStepError(QStringLiteral("Нет доступа к файлу настроек \"%1\"").arg(path_));
    const TRegParse parsed = ParseRegText(file.readAll());
    if (!parsed.ok())
        throw TStepError(QStringLiteral("Файл настроек \"%1\" поврежден: строка %2: %3")
                             .arg(path_)
                             .arg(parsed.errorLine)
                             .arg(parsed.error));
}

TConfigStore::~TConfigStore() = default;

// Runs CheckFile first, so a file that fails to parse is reported with its line and reason; only a
// file that parses is reported as a lack of access.
void TConfigStore::ThrowOpenError() const
{
    CheckFile();
    throw TStepError(QStringLiteral("Нет доступа к файлу настроек \"%1\"").arg(path_));
}

// A key exists when its group holds at least one value or subgroup. The parser records only
// values, so a section line with nothing under it, and no subkey holding values, leaves the key
// nonexistent.
bool TConfigStore::KeyExists(const QString& key) const
{
    QString group = key;
    group.replace(u'\\', u'/');
    settings_->beginGroup(group);
    const bool exists = !settings_->childKeys().isEmpty() || !settings_->childGroups().isEmpty();
    settings_->endGroup();
    return exists;
}

bool TConfigStore::ValueExists(const QString& key, const QString& name) const
{
    // A value counts as present when QSettings returns a valid QVariant for its path, whatever its
    // type.
    return Read(key, name).isValid();
}

QVariant TConfigStore::Read(const QString& key, const QString& name) const
{
    return settings_->value(ValuePath(key, name));
}

QString TConfigStore::ReadString(const QString& key, const QString& name) const
{
    // A missing value reads as an empty string without error, unlike ReadInteger. A present value
    // must be a string, so reading a dword value here throws the wrong-type text.
    const QVariant value = Read(key, name);
    if (!value.isValid())
        return QString();
    if (value.typeId() != QMetaType::QString)
        throw TStepError(WrongTypeText(key, name));
    return value.toString();
}

int32_t TConfigStore::ReadInteger(const QString& key, const QString& name) const
{
    // A missing value throws. The parser stores dword values as Int, so dword:ffffffff reads back
    // as -1, while a quoted "5" throws the wrong-type text.
    const QVariant value = Read(key, name);
    if (!value.isValid())
        throw TStepError(MissingText(key, name));
    if (value.typeId() != QMetaType::Int)
        throw TStepError(WrongTypeText(key, name));
    return value.toInt();
}

bool TConfigStore::ReadBool(const QString& key, const QString& name) const
{
    // Any nonzero integer is true; a missing or non-dword value throws as in ReadInteger.
    return ReadInteger(key, name) != 0;
}

void TConfigStore::Write(const QString& key, const QString& name, const QVariant& value)
{
    // The rank is noted before setValue, so a new value lands after the values already ranked for
    // this file, in the order the Write calls came. Nothing reaches disk until Flush.
    const QString path = ValuePath(key, name);
    NoteRegValueOrder(path_, path);
    settings_->setValue(path, value);
    written_ = true;
}

void TConfigStore::WriteString(const QString& key, const QString& name, const QString& value)
{
    Write(key, name, value);
}

void TConfigStore::WriteInteger(const QString& key, const QString& name, int32_t value)
{
    // Stored as an Int QVariant, the type ReadInteger accepts and ValueText writes as a dword.
    Write(key, name, QVariant::fromValue<int>(value));
}

void TConfigStore::WriteBool(const QString& key, const QString& name, bool value)
{
    // Booleans are kept as the integers 0 or 1, so the file holds dword:00000000 or
    // dword:00000001, and ReadBool reads them back through the integer check.
    Write(key, name, QVariant::fromValue<int>(value ? 1 : 0));
}

void TConfigStore::Flush()
{
    // Does nothing when no value was written since the last Flush.
    if (!written_)
        return;
    CheckFile();
    // The directory is created when missing; for the default path, the first Flush creates
    // ~/.config/Vistam.
    const QString dir = QFileInfo(path_).absolutePath();
    QDir().mkpath(dir);
    // A new file is created empty and owner-only first: the atomic replace keeps the
    // permissions of the file it replaces.
    if (!QFileInfo::exists(path_)) {
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            file.close();
    }
    settings_->sync();
    // The flag is cleared before the status check, so after a failed sync a later Flush does
    // nothing until another value is written.
    written_ = false;
    if (settings_->status() != QSettings::NoError)
        throw TStepError(QStringLiteral("Не удалось записать файл настроек \"%1\"").arg(path_));
    // Owner read and write is set after every successful sync, also on a file that existed before
    // with other permissions.
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace karvel
