/*
 * Reads and writes the PortParam key: per-line port and speed indexes, the sound and log flags,
 * the sound file, and per-line RS-485 mode with its two delays. The four lines are walked as
 * arrays indexed by line minus one. The order of the write calls sets where new values appear in
 * the file.
 */
#include "settings/port_param_store.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"

#include <algorithm>

namespace karvel {

bool ReadRs485(const TConfigStore& store, int line)
{
    const QString name = Rs485LValue(line);
    // The && short-circuits, so a missing value reads as off without throwing. A present value is
    // on when nonzero, and a non-dword value still throws.
    return store.ValueExists(kPortParamKey, name) && store.ReadInteger(kPortParamKey, name) != 0;
}

int32_t ReadRs485Delay(const TConfigStore& store, const QString& name)
{
    if (!store.ValueExists(kPortParamKey, name))
        return 0;
    // A stored 250 reads as kMaxRs485DelayValue and -5 reads as 0.
    return std::clamp(store.ReadInteger(kPortParamKey, name), 0, kMaxRs485DelayValue);
}

std::optional<TPortParamValues> ReadPortParam(const TConfigStore& store)
{
    if (!store.KeyExists(kPortParamKey))
        return std::nullopt;
    TPortParamValues values;
    // Port, speed and the three flags must be present as dwords or the read throws, and a missing
    // sound file name reads as empty; only the RS-485 values may be missing.
    for (int line = 1; line <= kLines; ++line)
        values.port[static_cast<size_t>(line - 1)] =
            store.ReadInteger(kPortParamKey, PortLValue(line));
    for (int line = 1; line <= kLines; ++line)
        values.speed[static_cast<size_t>(line - 1)] =
            store.ReadInteger(kPortParamKey, SpeedLValue(line));
    values.soundStop = store.ReadBool(kPortParamKey, kSoundStopValue);
    values.logWr = store.ReadBool(kPortParamKey, kLogWrValue);
    values.soundMode = store.ReadBool(kPortParamKey, kSoundModeValue);
    values.soundFileName = store.ReadString(kPortParamKey, kSoundFileNameValue);
    for (int line = 1; line <= kLines; ++line) {
        const auto i = static_cast<size_t>(line - 1);
        values.rs485[i] = ReadRs485(store, line);
        values.rs485Before[i] = ReadRs485Delay(store, Rs485BeforeLValue(line));
        values.rs485After[i] = ReadRs485Delay(store, Rs485AfterLValue(line));
    }
    return values;
}

void WritePortParam(TConfigStore& store, const TPortParamValues& values)
{
    for (int line = 1; line <= kLines; ++line)
        store.WriteInteger(kPortParamKey, PortLValue(line),
                           values.port[static_cast<size_t>(line - 1)]);
    for (int line = 1; line <= kLines; ++line)
        store.WriteInteger(kPortParamKey, SpeedLValue(line),
                           values.speed[static_cast<size_t>(line - 1)]);
    store.WriteBool(kPortParamKey, kSoundStopValue, values.soundStop);
    store.WriteBool(kPortParamKey, kLogWrValue, values.logWr);
    store.WriteBool(kPortParamKey, kSoundModeValue, values.soundMode);
    store.WriteString(kPortParamKey, kSoundFileNameValue, values.soundFileName);
    for (int line = 1; line <= kLines; ++line)
        store.WriteInteger(kPortParamKey, Rs485LValue(line),
                           values.rs485[static_cast<size_t>(line - 1)] ? 1 : 0);
    for (int line = 1; line <= kLines; ++line) {
        const auto i = static_cast<size_t>(line - 1);
        // Delays are clamped on write too, so the file holds only values that ReadRs485Delay
        // returns unchanged.
        store.WriteInteger(kPortParamKey, Rs485BeforeLValue(line),
                           std::clamp(values.rs485Before[i], 0, kMaxRs485DelayValue));
        store.WriteInteger(kPortParamKey, Rs485AfterLValue(line),
                           std::clamp(values.rs485After[i], 0, kMaxRs485DelayValue));
    }
    store.Flush();
}

} // namespace karvel
