/*
 * Turns the operator trail's stored codes into Russian display texts. TrailActions holds the
 * action table in display order, TrailActionName searches it, and TrailOutcomeName checks a fixed
 * set of outcome codes; both name functions return an unknown code unchanged.
 */
#include "ledger/trail_texts.h"

namespace karvel {

const std::vector<std::pair<std::string, std::string>>& TrailActions()
{
    // Built once, on the first call; the returned reference stays valid for the rest of the
    // program.
    static const std::vector<std::pair<std::string, std::string>> actions = {
        {"start", "Пуск"},
        {"stop", "Стоп"},
        {"product-pass", "Открытие на проход продукта"},
        {"block-cycle", "Блокировка цикла загрузки"},
        {"release-cycle", "Снятие блокировки цикла загрузки"},
        {"reset-cycle", "Сброс цикла"},
        {"replenish-off", "Выключить пополнение"},
        {"zero-counters", "Обнулить сменные счетчики"},
        {"reset-errors", "Сброс ошибки"},
        {"doz-read", "Чтение параметров дозирования"},
        {"doz-write", "Запись параметров дозирования"},
        {"alarm-off", "Выключение звуковой сигнализации"},
        {"send-again", "Отправить снова отложенные изменения"},
        {"discard", "Отбросить отложенные изменения"},
        {"line-composition", "Изменение состава линий"},
        {"port-settings", "Изменение параметров связи"},
    };
    return actions;
}

std::string TrailActionName(const std::string& action)
{
    // A linear search over the table; the first matching code wins.
    for (const auto& [code, text] : TrailActions())
        if (code == action)
            return text;
    return action;
}

std::string TrailOutcomeName(const std::string& outcome)
{
    if (outcome == "given")
        return "команда подана";
    if (outcome == "acknowledged")
        return "выполнена: весы ответили";
    if (outcome == "replaced")
        return "заменена следующей командой, не отправлена";
    if (outcome == "dropped")
        return "отброшена: не отправлена до перезагрузки";
    if (outcome == "failed")
        return "не выполнено: журнал не принял";
    // rfind at position 0 is a prefix test, and substr(6) drops the six characters of "done: ", so
    // "done: 12" shows the count 12. A bare "done" lacks the prefix and is matched below, while
    // "done:" without the space is returned as it is.
    if (outcome.rfind("done: ", 0) == 0)
        return "выполнено, изменений: " + outcome.substr(6);
    if (outcome == "done")
        return "выполнено";
    return outcome;
}

} // namespace karvel
