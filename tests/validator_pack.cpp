// A pack of small modules that the validator's own test runs against: three
// that keep the contract in the ways the real modules do (a control-rate
// stage, a follower that writes zeros through its countdown, a GUI-side
// module with a sleeping audio half), and one for each fault the validator
// has to find.
//
// Built with VEXLOW_CORRECT_PACK, it is instead a correct pack of four
// modules (those three and a plain streaming stage): a pack of another size
// than Vexlow II, for the tests that hold for any pack.
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "../pack/halves/common_halves.h"
#include "../pack/registry/registry.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#if defined(_WIN32)
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
// extern "C" keeps the two entry points under their plain names, by which a host looks them up.
// The visibility attribute exports them even when the build hides symbols by default.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// ---- 0: a control-rate stage: OUTPUT = INPUT x MULTIPLY + ADD ----------------------

class Scaler : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    // Defined after the pin table, since the table binds members of this class and so has to
    // follow it.
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override;
    void Open() override {
        SetFlushedProcess<&Scaler::Countdown>();
        SEModule_base::Open();
    }
    void InputStateChanged(SEPin*) override;
    // The table ties these four to the pins in order: the inputs are read from them, and the
    // result is sent from m_output.
    float m_input = 0, m_multiply = 0, m_offset = 0, m_output = 0;
    int32_t m_countdown = 0;

private:
    void Countdown(int32_t, int32_t count) {
        // The stage has no sample buffers to fill, so its process only leads to sleep. The
        // countdown starts at 0 and nothing in this class raises it.
        m_countdown = CountdownAfter(m_countdown, count);
        if (m_countdown <= 0) RequestSleep();
    }
};

constexpr PinSpec kScalerPins[] = {
    {"INPUT", DR_IN, DT_FLOAT, BindPin<&Scaler::m_input>, "0"},
    {"MULTIPLY", DR_IN, DT_FLOAT, BindPin<&Scaler::m_multiply>, "1"},
    {"ADD", DR_IN, DT_FLOAT, BindPin<&Scaler::m_offset>, "0"},
    {"OUTPUT", DR_OUT, DT_FLOAT, BindPin<&Scaler::m_output>},
};
// Index of OUTPUT in the table above. It has to move with the table's order.
constexpr int32_t kScalerOut[] = {3};

bool Scaler::GetPinProperties(int32_t index, SEPinProperties* properties) {
    return DescribePin(kScalerPins, index, properties);
}
void Scaler::InputStateChanged(SEPin*) {
    // The product is formed in double, where two floats multiply without rounding, and the result
    // is narrowed once at the end. With 2 as factor, 3 as input and 1 added, the output is 7.
    m_output = static_cast<float>(static_cast<double>(m_multiply) * m_input + m_offset);
    // The output changes once for each change of an input, so it is reported as a single event and
    // not as a running stream.
    TransmitOn(kScalerOut, ST_ONE_OFF);
}

// ---- 1: a follower that writes zeros through its countdown -------------------------

class Follower : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override;
    void Open() override;
    void InputStateChanged(SEPin*) override;
    // The four sample-stream pins are bound as pointers to buffers. The decay is not read through
    // its pointer: InputStateChanged takes the current value from the pin.
    float* m_in1 = nullptr;
    float* m_in2 = nullptr;
    float* m_out = nullptr;
    float* m_decay = nullptr;
    int32_t m_mode = 0;
    int32_t m_countdown = 0;
    float m_coef = 0, m_env = 0;

private:
    // Follows the larger of the two rectified inputs: up at once, down by a constant factor for
    // each sample. With an envelope of 1, silent inputs and a coefficient of 0.5, it writes 0.5,
    // then 0.25.
    void Main(int32_t offset, int32_t count) {
        for (int32_t i = offset; i < offset + count; ++i) {
            const float x = std::fmax(std::fabs(m_in1[i]), std::fabs(m_in2[i]));
            // A coefficient of 0 makes the envelope equal to x, so there is no decay at all.
            m_env = x >= m_env ? x : x + (m_env - x) * m_coef;
            m_out[i] = m_env;
        }
    }
    // Runs after both inputs have gone quiet. It goes on filling the output with zeros for the
    // length of the countdown, so the buffer is silent before the module sleeps.
    void Zeros(int32_t offset, int32_t count) {
        m_countdown = CountdownAfter(m_countdown, count);
        for (int32_t i = offset; i < offset + count; ++i) m_out[i] = 0.0f;
        // Below zero, not at zero: a countdown that comes out at exactly 0 leads to one more call.
        if (m_countdown < 0) RequestSleep();
    }
};

constexpr PinSpec kFollowerPins[] = {
    {"Input 1", DR_IN, DT_FSAMPLE, BindPin<&Follower::m_in1>},
    {"Input 2", DR_IN, DT_FSAMPLE, BindPin<&Follower::m_in2>},
    {"Envelope", DR_OUT, DT_FSAMPLE, BindPin<&Follower::m_out>},
    {"Decay", DR_IN, DT_FSAMPLE, BindPin<&Follower::m_decay>},
    {"Mode", DR_IN, DT_ENUM, BindPin<&Follower::m_mode>, nullptr, "SE=0,MS=1"},
};
// Index of Envelope in the table above.
constexpr int32_t kFollowerOut[] = {2};

bool Follower::GetPinProperties(int32_t index, SEPinProperties* properties) {
    return DescribePin(kFollowerPins, index, properties);
}
void Follower::Open() {
    SetFlushedProcess<&Follower::Main>();
    SEModule_base::Open();
    // The output is announced as running from the start, to match the Main process chosen above.
    TransmitOn(kFollowerOut, ST_RUN);
}
void Follower::InputStateChanged(SEPin*) {
    const float decay = GetPin(3)->CurrentValue();
    const double scale = m_mode == 1 ? 0.001 : 0.01;
    // Decay times sample rate times scale is the time constant in samples: 0.5 at 48000 Hz gives
    // 240 in mode 0 and 24 in mode 1. For 240 the coefficient is about 0.9958. A decay of 0 or
    // less takes the other branch, which avoids a division by zero.
    m_coef = decay > 0 ? static_cast<float>(std::exp(-1.0 / (decay * SampleRate() * scale))) : 0;
    // One running input is enough to keep the follower at work; both have to be still before it
    // counts down.
    if (GetPin(0)->GetState() == ST_RUN || GetPin(1)->GetState() == ST_RUN) {
        SetFlushedProcess<&Follower::Main>();
        TransmitOn(kFollowerOut, ST_RUN);
    } else {
        // The countdown takes the decay in seconds and leaves out the scale, so 0.5 at 48000 Hz
        // means 24000 samples of zeros before sleep. A decay of 0 lets it sleep within a block.
        m_countdown = static_cast<int32_t>(decay * SampleRate());
        TransmitOn(kFollowerOut, ST_ONE_OFF);
        SetFlushedProcess<&Follower::Zeros>();
    }
}

// ---- 2: a GUI-side module, guarded against its own change reports -----------------

constexpr PinSpec kGuiPins[] = {
    {"Hz", DR_IN, DT_FLOAT, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION | IO_HOST_FLAG_4},
    {"Volts", DR_OUT, DT_FLOAT, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION | IO_HOST_FLAG_4},
    {"Text", DR_IN, DT_TEXT, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"Mode", DR_IN, DT_ENUM, nullptr, nullptr, "A=0,B=1", IO_UI_COMMUNICATION},
    {"Count", DR_IN, DT_INT, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"On", DR_IN, DT_BOOL, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION},
};
using GuiAudio = SleepingAudioHalf<kGuiPins>;

// Turns a frequency or a text into the value of its output pin, and asks for a few idle calls
// after each change. The guard and the idle switch are handled the way the validator's GUI check
// wants to see them.
class Converter : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;
    // Idle calls must not outlive the object. LeavesIdleOn below lacks this destructor, and the
    // validator reports it.
    ~Converter() override { SetIdle(false); }
    void Initialise(bool loaded) override {
        // The guard and the idle switch are reset before the base class initialises, so reports
        // that come from there are handled and not swallowed.
        m_updating = false;
        SetIdle(false);
        SEGUI_base::Initialise(loaded);
    }
    bool Idle() override {
        // The third idle call after the last change switches the idle calls off.
        if (++m_ticks >= 3) SetIdle(false);
        return true;
    }
    void PinValueChanged(GuiPinRef* pin) override {
        // Writing pin 1 below can bring a change report back into this method before the write has
        // returned. The guard ends that at the first level.
        if (m_updating) return;
        m_updating = true;
        if (pin->getIndex() == 0) {
            const float hz = GetPin(0)->GetValueFloat();
            // One volt for each octave, with 440 Hz at 5: 880 Hz gives 6 and 220 Hz gives 4.
            GetPin(1)->SetValueFloat(static_cast<float>(std::log2(hz / 440.0) + 5.0));
        } else if (pin->getIndex() == 2) {
            const std::string text = GetPin(2)->GetValueText();
            // atof reads the leading number and gives 0 for text that has none, so no input is
            // refused.
            GetPin(1)->SetValueFloat(static_cast<float>(std::atof(text.c_str())));
        }
        // A change of any pin, also one that converts nothing, starts the count of idle calls
        // again.
        m_ticks = 0;
        SetIdle(true);
        m_updating = false;
    }

private:
    bool m_updating = false;
    int32_t m_ticks = 0;
};

// ---- 3 to 8, 12: one streaming input and output, each with its own fault -----------

enum class Fault { None, Allocates, Unwritten, Stray, Insomnia, Nan, SplitDependent, WritesInput };

// Where the allocating module keeps its block, so that the compiler keeps
// the allocation.
float* volatile g_sink = nullptr;

// One stage that halves its input, compiled once for each fault. The faults are chosen at compile
// time, so Streamer<Fault::None> holds none of their code.
template <Fault kFault>
class Streamer : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override;
    void Open() override {
        SetFlushedProcess<&Streamer::Main>();
        SEModule_base::Open();
        TransmitOn(kOut, ST_RUN);
    }
    void InputStateChanged(SEPin*) override {
        if (GetPin(0)->GetState() == ST_RUN) {
            SetFlushedProcess<&Streamer::Main>();
            TransmitOn(kOut, ST_RUN);
        } else {
            // When the input stops running, one more block is processed, so the last steady value
            // fills the output buffer before the module sleeps.
            m_countdown = BlockSize();
            TransmitOn(kOut, ST_ONE_OFF);
            SetFlushedProcess<&Streamer::Countdown>();
        }
    }
    float* m_in = nullptr;
    float* m_out = nullptr;
    int32_t m_countdown = 0;

private:
    static constexpr int32_t kOut[] = {1};
    void Main(int32_t offset, int32_t count) {
        float* in = m_in + offset;
        float* out = m_out + offset;
        // Unwritten: the last sample of the call keeps the host's tag.
        const int32_t written = kFault == Fault::Unwritten && count > 0 ? count - 1 : count;
        for (int32_t i = 0; i < written; ++i) out[i] = 0.5f * in[i];
        if constexpr (kFault == Fault::Allocates) {
#ifndef _WIN32
            // The mutex is taken and released with nothing to protect: it is there for the monitor
            // to count. Being static, it is shared by all instances of this one variant.
            static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
            pthread_mutex_lock(&lock);
            pthread_mutex_unlock(&lock);
#endif
            // The extra element keeps the size above zero for an empty call.
            g_sink = new float[static_cast<size_t>(count) + 1];
            delete[] g_sink;
        }
        if constexpr (kFault == Fault::Stray) out[count] = 0.0f;  // one past the call
        // Zero divided by zero is not a number; any other finite sample gives 1. The fault
        // therefore shows only where the input is silent.
        if constexpr (kFault == Fault::Nan)
            for (int32_t i = 0; i < count; ++i) out[i] = in[i] / in[i];
        // The offset follows the length of the call: 64 samples in one call are raised by 0.064,
        // the same samples in two calls of 32 by 0.032. Each call is sound by itself, and only a
        // comparison of the two shows the fault.
        if constexpr (kFault == Fault::SplitDependent)
            for (int32_t i = 0; i < count; ++i) out[i] += 0.001f * static_cast<float>(count);
        // The change comes after the output has been computed, so this call's output is right and
        // only the input buffer gives the fault away.
        if constexpr (kFault == Fault::WritesInput)
            if (count > 0) in[0] += 1.0f;
    }
    void Countdown(int32_t offset, int32_t count) {
        // The samples of this call are written before the sleep request, so the output is complete
        // when the module stops.
        Main(offset, count);
        m_countdown = CountdownAfter(m_countdown, count);
        // The Insomnia variant goes on processing for ever, since nothing else in this class asks
        // for sleep.
        if (m_countdown <= 0 && kFault != Fault::Insomnia) RequestSleep();
    }
};

// The table is a template as well, because each variant has to bind the members of its own
// Streamer.
template <Fault kFault>
struct StreamerPins {
    static constexpr PinSpec kPins[] = {
        {"In", DR_IN, DT_FSAMPLE, BindPin<&Streamer<kFault>::m_in>},
        {"Out", DR_OUT, DT_FSAMPLE, BindPin<&Streamer<kFault>::m_out>},
    };
};

template <Fault kFault>
bool Streamer<kFault>::GetPinProperties(int32_t index, SEPinProperties* properties) {
    return DescribePin(StreamerPins<kFault>::kPins, index, properties);
}

// ---- 9 to 11, 13, 14: GUI halves with a fault ------------------------------------------

constexpr PinSpec kPlainGuiPins[] = {
    {"Value", DR_IN, DT_FLOAT, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION},
    {"Label", DR_OUT, DT_TEXT, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION},
};
using PlainAudio = SleepingAudioHalf<kPlainGuiPins>;

class ReadsOutside : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
    // The plain table has two pins, so 99 is outside it.
    void PinValueChanged(GuiPinRef*) override { GetPin(99)->GetValueFloat(); }
};

class Echoes : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
    // Has no guard, and each write differs from the last. The value rises by 1 with every report
    // and never settles.
    void PinValueChanged(GuiPinRef*) override {
        GetPin(0)->SetValueFloat(GetPin(0)->GetValueFloat() + 1.0f);
    }
};

class LeavesIdleOn : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;
    void Initialise(bool loaded) override {
        SetIdle(false);
        SEGUI_base::Initialise(loaded);
    }
    // Leaves the idle calls on. After a change, only another Initialise switches them off in this
    // class.
    bool Idle() override { return true; }
    void PinValueChanged(GuiPinRef*) override { SetIdle(true); }
};

// Rewrites the value it was given, guarded against the nested report of
// its own write, but not against one that comes after its call.
class RewritesItsInput : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
    void PinValueChanged(GuiPinRef* pin) override {
        if (m_updating || pin->getIndex() != 0) return;
        m_updating = true;
        // Writes even when the value was whole already: 2.6 becomes 3, and a later report of 3
        // writes 3 again.
        GetPin(0)->SetValueFloat(std::round(GetPin(0)->GetValueFloat()));
        m_updating = false;
    }

private:
    bool m_updating = false;
};

// Keeps every block it allocates reachable, so that only the validator's
// count sees the leak.
struct Kept {
    // The older block. The blocks form a list whose head is g_kept, and nothing frees them.
    Kept* next;
};
Kept* g_kept = nullptr;

class Leaks : public PassiveGuiHalf {
public:
    Leaks(seaudioMaster host, int32_t value) : PassiveGuiHalf(host, value) {
        // The new block points to the old head and then takes its place, so each object made
        // leaves exactly one block behind.
        g_kept = new Kept{g_kept};
    }
};

// ---- 15: a pin table with faults -------------------------------------------------------

class BadPins : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    // Written as a switch and not as a table, because it has to answer false at index 4 and true
    // again at index 5.
    bool GetPinProperties(int32_t index, SEPinProperties* p) override {
        switch (index) {
            case 0:
                p->name = "In";
                p->direction = DR_IN;
                p->datatype = DT_FSAMPLE;
                p->variable_address = &m_in;
                return true;
            case 1:
                p->name = "Mode";
                p->direction = DR_IN;
                p->datatype = DT_ENUM;
                // The first choice has a letter where its integer value belongs; the second is
                // well formed.
                p->datatype_extra = "A=x,B=1";
                p->variable_address = &m_mode;
                return true;
            case 2:
                p->name = "Gain";
                p->direction = DR_IN;
                p->datatype = DT_FLOAT;
                // A float pin whose default is no number.
                p->default_value = "abc";
                p->variable_address = &m_gain;
                return true;
            case 3:
                // An output of the audio side that sets no variable_address, so the host has
                // nothing to read it from.
                p->name = "Loose";
                p->direction = DR_OUT;
                p->datatype = DT_FLOAT;
                return true;
            // Index 4 falls to the default branch and ends the listing, which leaves this pin
            // behind the end of the table.
            case 5:
                p->name = "Late";
                p->direction = DR_IN;
                p->datatype = DT_FLOAT;
                p->flags = IO_UI_COMMUNICATION;
                return true;
            default: return false;
        }
    }
    void Open() override {
        SetFlushedProcess<&BadPins::Sleep>();
        SEModule_base::Open();
    }
    float* m_in = nullptr;
    int32_t m_mode = 0;
    float m_gain = 0;

private:
    void Sleep(int32_t, int32_t) { RequestSleep(); }
};

// ---- the registry --------------------------------------------------------------------

struct Row {
    const char* name;
    MakeHalf audio;
    MakeHalf gui;
};

#ifdef VEXLOW_CORRECT_PACK
// The first three modules keep the indices they have in the larger table below.
const Row kRows[] = {
    {"good_scaler", MakeHalfOf<Scaler>, MakeHalfOf<PassiveGuiHalf>},
    {"good_follower", MakeHalfOf<Follower>, MakeHalfOf<PassiveGuiHalf>},
    {"good_gui", MakeHalfOf<GuiAudio>, MakeHalfOf<Converter>},
    {"good_streamer", MakeHalfOf<Streamer<Fault::None>>, MakeHalfOf<PassiveGuiHalf>},
};
static_assert(std::size(kRows) == 4);
#else
// The validator's test names modules by these positions, so a new row belongs at the end. The
// faulty modules have their fault in one half and an ordinary class in the other.
const Row kRows[] = {
    {"good_scaler", MakeHalfOf<Scaler>, MakeHalfOf<PassiveGuiHalf>},
    {"good_follower", MakeHalfOf<Follower>, MakeHalfOf<PassiveGuiHalf>},
    {"good_gui", MakeHalfOf<GuiAudio>, MakeHalfOf<Converter>},
    {"allocates", MakeHalfOf<Streamer<Fault::Allocates>>, MakeHalfOf<PassiveGuiHalf>},
    {"unwritten", MakeHalfOf<Streamer<Fault::Unwritten>>, MakeHalfOf<PassiveGuiHalf>},
    {"stray", MakeHalfOf<Streamer<Fault::Stray>>, MakeHalfOf<PassiveGuiHalf>},
    {"insomnia", MakeHalfOf<Streamer<Fault::Insomnia>>, MakeHalfOf<PassiveGuiHalf>},
    {"nan", MakeHalfOf<Streamer<Fault::Nan>>, MakeHalfOf<PassiveGuiHalf>},
    {"split_dependent", MakeHalfOf<Streamer<Fault::SplitDependent>>, MakeHalfOf<PassiveGuiHalf>},
    {"reads_outside", MakeHalfOf<PlainAudio>, MakeHalfOf<ReadsOutside>},
    {"echoes", MakeHalfOf<PlainAudio>, MakeHalfOf<Echoes>},
    {"idle_left_on", MakeHalfOf<PlainAudio>, MakeHalfOf<LeavesIdleOn>},
    {"writes_input", MakeHalfOf<Streamer<Fault::WritesInput>>, MakeHalfOf<PassiveGuiHalf>},
    {"leaks", MakeHalfOf<PlainAudio>, MakeHalfOf<Leaks>},
    {"rewrites_input", MakeHalfOf<PlainAudio>, MakeHalfOf<RewritesItsInput>},
    {"bad_pins", MakeHalfOf<BadPins>, MakeHalfOf<PassiveGuiHalf>},
    {"not_built", nullptr, nullptr},
};
// A row added or removed stops the build here, as a reminder that the tests count on these
// numbers.
static_assert(std::size(kRows) == 17);
#endif

}  // namespace

TEST_EXPORT int32_t VX_CALL getModuleProperties(int32_t index, ModuleProperties* properties) {
    properties->sdk_version = 2230;
    // The cast turns a negative index into a very large one, -1 into 4294967295, so one comparison
    // covers both ends. The answer 0 at the first index past the table is what ends a host's
    // listing.
    if (static_cast<uint32_t>(index) >= std::size(kRows)) return 0;
    // All three point to the same string literal, which lives as long as the pack is loaded and is
    // not to be freed.
    properties->name = properties->id = properties->about = kRows[index].name;
    properties->flags = 0x200;
    properties->gui_flags = 0x100;
    return 1;
}

TEST_EXPORT VxHandle* VX_CALL makeModule(int32_t index, int32_t kind, seaudioMaster host,
                                         int32_t value) {
    if (static_cast<uint32_t>(index) >= std::size(kRows)) return nullptr;
    // A kind that is neither audio nor GUI gives no maker, and so the same null result as a half
    // that was not built.
    const MakeHalf make = kind == VX_KIND_AUDIO ? kRows[index].audio
                          : kind == VX_KIND_GUI ? kRows[index].gui
                                                : nullptr;
    return make ? make(host, value) : nullptr;
}
