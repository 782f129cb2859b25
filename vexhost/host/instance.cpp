/*
 * Builds a module instance from its two halves and routes the module's callbacks back to the right
 * half. Create takes a slot number, passes it to both halves as their host value, then fills the
 * shared pin table and default values. Callback turns that number back into the Instance, so the
 * slot must stay taken for as long as a half exists. Answers go out through the audio or GUI host,
 * and traced reads are written after they are answered.
 */
#include "host/instance.h"

namespace vexhost {

namespace {

// Instances by the host value their halves were made with. A closed
// instance's number is taken again, so that a long run of instances (a
// fuzzer's) does not need more of them.
hostkit::SlotTable& Slots() {
    static hostkit::SlotTable slots(1 << 16);
    return slots;
}

}  // namespace

// ---- creation --------------------------------------------------------------------

std::unique_ptr<Instance> Instance::Create(const hostkit::Pack& pack, int32_t index,
                                           std::string* error) {
    // The constructor is private, so make_unique can't reach it. An early return below runs the
    // destructor, which closes what was made and gives the slot back.
    std::unique_ptr<Instance> instance(new Instance());
    instance->m_slot = Slots().Take(instance.get());
    if (instance->m_slot < 0) {
        *error = "too many instances at once";
        return nullptr;
    }
    Instance& in = *instance;
    hostkit::AudioHost& kit = in.m_audio.Kit();
    // The slot is taken before this call because a half may send requests while it is being made,
    // and Callback finds the instance only by that number.
    VxAudioPlug* audio = pack.MakeAudio(index, &Callback, in.m_slot, error);
    if (!audio) return nullptr;
    kit.Rebind(audio);
    VxGuiPlug* gui = pack.MakeGui(index, &Callback, in.m_slot, error);
    if (!gui) return nullptr;
    in.m_gui.Attach(gui);

    kit.Attach(audio);
    Shared& shared = in.m_shared;
    for (const hostkit::HostPin& pin : kit.Pins()) shared.pins.push_back(pin.info);
    in.m_audio.TakePins();
    // Value() indexes without a bounds check, so the values need their full size before the loop
    // writes to them.
    shared.values.resize(shared.pins.size());
    for (const hostkit::PinInfo& pin : shared.pins) {
        PinValue value = pin.datatype == DT_TEXT ? PinValue::Text("") : PinValue::Int(0);
        std::string ignored;
        // The result and message are dropped: a default that does not parse does not make Create
        // fail.
        if (pin.hasDefault) ParseValue(pin, pin.defaultValue, false, &value, &ignored);
        shared.Value(pin.index) = value;
    }
    return instance;
}

void Instance::Close() {
    // The destructor calls Close again after an explicit one; the Closed() test keeps the trace to
    // one line.
    if (m_shared.trace && !Closed()) *m_shared.trace << "  -> close\n";
    m_gui.Close();
    m_audio.Kit().Detach();
}

Instance::~Instance() {
    // Close comes before Release: a half being destroyed can still call back, and its slot must
    // still lead here.
    Close();
    Slots().Release(m_slot);
}

void Instance::BeginCommand() {
    m_shared.record.Begin();
    m_audio.BeginCommand();
    m_gui.BeginCommand();
}

// ---- the host callback -----------------------------------------------------------

int32_t VX_CALL Instance::Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t value,
                                   int32_t value2, void* ptr) {
    if (handle == nullptr) return 0;
    auto* owner = static_cast<Instance*>(Slots().Owner(handle->host_value));
    if (owner == nullptr) return 0;
    Instance& in = *owner;
    // Tested before the kind, so both halves share these answers; such requests bypass the
    // onHostRequest hook and the trace.
    if (opcode >= VX_PM_CLOCK_MS) return in.m_gui.AnswerPlatform(opcode);
    if (handle->kind != VX_KIND_AUDIO) {
        const int32_t answer = in.m_gui.Answer(opcode, index, value, ptr);
        if (in.m_shared.trace) in.TraceRead(opcode, index, answer, ptr);
        return answer;
    }
    // Decided once, ahead of the answer, so that the entering and leaving calls stay paired
    // whatever happens in between.
    const bool timed = in.m_audio.InCall() && in.onHostRequest;
    if (timed) in.onHostRequest(true);
    const int32_t answer = in.m_audio.Answer(opcode, index, value, value2, ptr);
    if (timed) in.onHostRequest(false);
    if (in.m_shared.trace) in.TraceRead(opcode, index, answer, ptr);
    return answer;
}

// The module's reads, as --trace shows them (its other requests trace themselves).
void Instance::TraceRead(int32_t opcode, int32_t index, int32_t result, void* ptr) {
    std::ostream& t = *m_shared.trace;
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: t << "  <- sample_clock = " << result << "\n"; break;
        case VX_AM_GET_STATE:
            t << "  <- get_state(pin " << index << ") = " << hostkit::StateName(result) << "\n";
            break;
        case VX_AM_CURRENT_VALUE:
            // The float is read through the module's own pointer, which holds the answer only
            // because tracing runs after Answer.
            t << "  <- current_value(pin " << index
              << ") = " << (ptr ? FormatFloat(*static_cast<float*>(ptr)) : "?") << "\n";
            break;
        case VX_GM_GET_INT: t << "  <- get pin " << index << " (int) = " << result << "\n"; break;
        case VX_GM_GET_FLOAT:
            t << "  <- get pin " << index
              << " (float) = " << (ptr ? FormatFloat(*static_cast<float*>(ptr)) : "?") << "\n";
            break;
        case VX_GM_GET_TEXT:
            t << "  <- get pin " << index << " (text, " << result << " chars)\n";
            break;
        default: break;
    }
}

}  // namespace vexhost
