/*
 * Simulates a bus of terminals behind a frame decoder. Receive pushes each incoming byte through
 * the port into the decoder, and the decoder's packet callback queues good frames in received_.
 * HandlePacket then looks up the addressed terminal, asks it for an answer and passes that answer
 * through the fault plan. Answers and their extra delays come back as two parallel vectors, and
 * Control lets an operator change terminals between requests. Advance, called directly or through
 * Control, keeps each terminal's cycle at the current time.
 */
#include "sim/sim_line.h"

#include "sim/sim_feed_port.h"

#include "sim/sim_text.h"

#include <cstdlib>
#include <sstream>

namespace karvel::sim {

// The simulator has no port object of its own: it feeds the decoder directly.
class TSimLine::Port : public TFeedPort { };

TSimLine::TSimLine(const TLineSetup& setup, int64_t nowMs)
    : faults_(setup.faults, setup.seed), port_(std::make_unique<Port>()),
      decoder_(std::make_unique<TComVistam>())
{
    for (const TTerminalConfig& config : setup.terminals) {
        // Each terminal draws from its own sequence, so its cycle does not depend on the
        // order in which the master polls.
        const uint64_t seed = setup.seed * 0x100000001B3ull + config.net;
        auto terminal = std::make_unique<TSimTerminal>(config, setup.cycleMs, seed, nowMs);
        terminal->Cycle().SetEventRates(setup.errorRate, setup.outletRate);
        terminals_.push_back(std::move(terminal));
    }
    // The decoder reads through port_, so bytes given to Feed in Receive reach it; the callback
    // below is in place before any Receive can run.
    decoder_->SetComPort(port_.get());
    // Frames are stored without their checksum, so packet[0] is the network number, and the size
    // check guarantees that byte exists. Frames the decoder does not mark as found are ignored.
    decoder_->OnNewPacketRead = [this](const uint8_t* value, uint8_t colByte, bool findMail) {
        // A good frame arrives with its checksum byte last.
        if (findMail && colByte >= 2)
            received_.emplace_back(value, value + colByte - 1);
    };
}

TSimLine::~TSimLine() = default;

TSimTerminal* TSimLine::Find(uint8_t net)
{
    // Linear search by network number; nullptr when no terminal has it.
    for (auto& t : terminals_) {
        if (t->Config().net == net)
            return t.get();
    }
    return nullptr;
}

void TSimLine::SetSilent(uint8_t net, bool silent)
{
    if (silent)
        silent_.insert(net);
    else
        silent_.erase(net);
}

void TSimLine::Advance(int64_t nowMs)
{
    for (auto& t : terminals_)
        t->Cycle().Advance(nowMs);
}

std::vector<std::vector<uint8_t>> TSimLine::Receive(std::span<const uint8_t> bytes, int64_t nowMs)
{
    std::vector<std::vector<uint8_t>> out;
    // Cleared on each call, so every entry lines up with the answer of the same index in the
    // returned vector.
    extraDelaysMs_.clear();
    for (const uint8_t b : bytes) {
        port_->Feed(b);
        // Packets are handled after every byte rather than once at the end, so answers come out in
        // the order their requests ended even when one buffer holds several.
        for (const auto& packet : received_)
            HandlePacket(packet, nowMs, out);
        received_.clear();
    }
    return out;
}

void TSimLine::HandlePacket(std::span<const uint8_t> packet, int64_t nowMs,
                            std::vector<std::vector<uint8_t>>& out)
{
    // Counted for every decoded frame, including those to unknown or silent terminals and those
    // the terminal leaves unanswered.
    ++requests_;
    const std::string rx = "rx " + HexBytes(packet);
    TSimTerminal* terminal = Find(packet[0]);
    if (terminal == nullptr) {
        Trace(rx + "  | no terminal " + std::to_string(packet[0]) + " on this line");
        return;
    }
    if (IsSilent(packet[0])) {
        Trace(rx + "  | terminal " + std::to_string(packet[0]) + " is silent");
        return;
    }
    const TAnswer answer = terminal->Respond(packet, nowMs);
    if (answer.packet.empty()) {
        Trace(rx + "  | " + answer.text);
        return;
    }
    const TFaultDecision decision = faults_.Decide(packet[0]);
    // The trace shows the answer as the terminal made it, while wire carries the faulted bytes. An
    // empty wire means the fault dropped the answer, which is then neither counted nor sent.
    std::vector<uint8_t> wire = TFaultPlan::Apply(decision, answer.packet);
    std::string text = rx + "  | tx " + HexBytes(answer.packet) + "  | " + answer.text;
    const std::string fault = TFaultPlan::Describe(decision);
    if (!fault.empty())
        text += "  | FAULT: " + fault;
    Trace(text);
    if (!wire.empty()) {
        ++answers_;
        out.push_back(std::move(wire));
        extraDelaysMs_.push_back(decision.late ? TFaultPlan::kLateAnswerMs : 0);
    }
}

void TSimLine::Trace(const std::string& text) const
{
    if (OnTrace)
        OnTrace(text);
}

std::string TSimLine::Control(const std::string& line, int64_t nowMs)
{
    std::istringstream in(line);
    std::string verb, target, arg;
    in >> verb >> target >> arg;
    if (verb.empty())
        return "";
    std::vector<TSimTerminal*> chosen;
    if (target == "all") {
        for (auto& t : terminals_)
            chosen.push_back(t.get());
    } else {
        char* end = nullptr;
        // Only a whole decimal number 1..255 is taken; for "5x" or an empty target, strtol stops
        // before the end and the target is refused.
        const long net = std::strtol(target.c_str(), &end, 10);
        TSimTerminal* t = (end && *end == '\0' && net > 0 && net < 256)
            ? Find(static_cast<uint8_t>(net))
            : nullptr;
        if (t == nullptr)
            return "control: no terminal '" + target +
                "' (give a network number of this line or 'all')";
        chosen.push_back(t);
    }
    // Cycles are moved to nowMs first, so a stop, start or error takes effect at the current time
    // rather than at the last advance.
    Advance(nowMs);
    for (TSimTerminal* t : chosen) {
        TWeighingCycle& cycle = t->Cycle();
        const uint8_t net = t->Config().net;
        // An unknown verb, or an outlet command without on/off, reaches the same branch on every
        // chosen terminal, so the first terminal returns the error before any terminal is changed.
        if (verb == "silence")
            SetSilent(net, true);
        else if (verb == "unsilence")
            SetSilent(net, false);
        else if (verb == "stop")
            cycle.Stop();
        else if (verb == "start")
            cycle.Start();
        else if (verb == "error")
            cycle.RaiseError();
        else if (verb == "zero")
            cycle.ZeroShiftCounters(); // at the terminal's own keys

        else if (verb == "outlet" && (arg == "on" || arg == "off"))
            cycle.SetOutletFull(arg == "on");
        else
            return "control: unknown command '" + line +
                "' (silence, unsilence, stop, start, error, zero, outlet N on|off)";
    }
    // Echoes the command once every chosen terminal has taken it.
    return "control: " + line;
}

} // namespace karvel::sim
