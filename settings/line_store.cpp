/*
 * Reads and writes the per-line keys. The terminal model is kept as the boolean TerminalType, and
 * each slot has a network number stored as a dword and a product name stored as a string. Numbers
 * are converted to and from the decimal text the editor grid shows.
 */
#include "settings/line_store.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

namespace karvel {

std::optional<int32_t> ParseNetNum(const QString& text)
{
    bool ok = false;
    // Blanks are trimmed and only base 10 is accepted. " 42 " gives 42, while "0x2A" and
    // 3000000000, which does not fit 32 bits, give nothing.
    const int32_t value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QString NotAnIntegerText(const QString& text)
{
    return QStringLiteral("\"%1\" - недопустимое целое значение").arg(text);
}

TTerminalModel ReadTerminalModel(const TConfigStore& store, int line)
{
    return TerminalModelOfStore(store.ReadBool(LineKey(line), kTerminalTypeValue));
}

void WriteTerminalModel(TConfigStore& store, int line, TTerminalModel model)
{
    store.WriteBool(LineKey(line), kTerminalTypeValue, StoreTerminalType(model));
}

std::optional<TLineComposition> LoadLineComposition(const TConfigStore& store, int line)
{
    const QString key = LineKey(line);
    if (!store.KeyExists(key))
        return std::nullopt;
    TLineComposition composition;
    composition.model = ReadTerminalModel(store, line);
    for (int slot = 1; slot <= kSlots; ++slot) {
        TLineSlotTexts& texts = composition.rows[static_cast<size_t>(slot - 1)];
        // Each slot's NetNum must be present as a dword or the load throws; a missing NameP reads
        // as an empty name.
        texts.netNum = QString::number(store.ReadInteger(key, NetNumValue(slot)));
        texts.product = store.ReadString(key, NamePValue(slot));
    }
    return composition;
}

bool SaveLineComposition(TConfigStore& store, int line, const TLineComposition& composition)
{
    const QString key = LineKey(line);
    if (!store.KeyExists(key))
        return false;
    WriteTerminalModel(store, line, composition.model);
    for (int slot = 1; slot <= kSlots; ++slot) {
        const TLineSlotTexts& texts = composition.rows[static_cast<size_t>(slot - 1)];
        const std::optional<int32_t> netNum = ParseNetNum(texts.netNum);
        if (!netNum) {
            // Flushed before throwing, so TerminalType and the slots before the bad one reach the
            // file along with the error.
            store.Flush();
            throw TStepError(NotAnIntegerText(texts.netNum));
        }
        store.WriteInteger(key, NetNumValue(slot), *netNum);
        store.WriteString(key, NamePValue(slot), texts.product);
    }
    store.Flush();
    return true;
}

} // namespace karvel
