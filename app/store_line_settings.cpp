/*
 * Reads a line's terminal model and port parameters from the store each time they are asked for,
 * opening the store anew on every call. A TStepError thrown while opening or reading is caught and
 * its text is returned in the setting's error field instead of being thrown further.
 */
#include "app/store_line_settings.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/line_store.h"
#include "settings/port_param_store.h"
#include "settings/step_error.h"

namespace karvel {

TLineModelSetting TStoreLineSettings::ReadModel(const TLineTraits& line)
{
    TLineModelSetting setting;
    try {
        const TConfigStore store(storePath_);
        // When the line's key is absent, keyExists is false and model keeps its default value.
        setting.keyExists = store.KeyExists(LineKey(line.number));
        if (setting.keyExists)
            setting.model = ReadTerminalModel(store, line.number);
    } catch (const TStepError& error) {
        // Fields read before the failure keep their values; the error text tells the caller not to
        // trust them.
        setting.error = error.text();
    }
    return setting;
}

TLinePortSetting TStoreLineSettings::ReadPort(const TLineTraits& line)
{
    TLinePortSetting setting;
    try {
        const TConfigStore store(storePath_);
        // All of a line's port values come from the one shared PortParam key, picked per line by
        // value name.
        setting.keyExists = store.KeyExists(kPortParamKey);
        if (setting.keyExists) {
            setting.port = store.ReadInteger(kPortParamKey, PortLValue(line.number));
            setting.speed = store.ReadInteger(kPortParamKey, SpeedLValue(line.number));
            setting.rs485 = ReadRs485(store, line.number);
            // The two RS-485 delays are stored as before and after, in that order.
            setting.rs485Delays = {
                static_cast<uint32_t>(ReadRs485Delay(store, Rs485BeforeLValue(line.number))),
                static_cast<uint32_t>(ReadRs485Delay(store, Rs485AfterLValue(line.number)))};
        }
    } catch (const TStepError& error) {
        setting.error = error.text();
    }
    return setting;
}

} // namespace karvel
