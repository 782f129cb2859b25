#include "driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "host.h"
#include "scenario.h"

using namespace vexhost;

namespace vxfuzz {

namespace {

// Bounds that keep one input quick.
constexpr size_t kMaxCommands = 4000;
constexpr int64_t kMaxSamples = 1 << 14;
constexpr int32_t kMaxText = 10000;
constexpr int32_t kMaxSignal = 8192;

constexpr float kRates[] = {8000.0f,  11025.0f, 22050.0f,  44100.0f,
                            48000.0f, 96000.0f, 192000.0f, 768000.0f};
constexpr size_t kRateCount = sizeof kRates / sizeof kRates[0];

const float kFloatSpecials[] = {0.0f,
                                -0.0f,
                                1.0f,
                                -1.0f,
                                0.5f,
                                2.0f,
                                440.0f,
                                0.001f,
                                1e-30f,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                2147483648.0f,
                                -2147483904.0f,
                                100.0f,
                                -60.0f};
constexpr uint8_t kFloatSpecialCount = sizeof kFloatSpecials / sizeof kFloatSpecials[0];
const int32_t kIntSpecials[] = {0, 1, -1, 2, 3, 9, 10, 200, 500, -1000, INT32_MIN, INT32_MAX};
constexpr uint8_t kIntSpecialCount = sizeof kIntSpecials / sizeof kIntSpecials[0];

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Empty() const { return m_p >= m_end; }
    size_t Left() const { return static_cast<size_t>(m_end - m_p); }
    uint8_t Byte() { return Empty() ? 0 : *m_p++; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    const uint8_t* Take(size_t n) {
        const uint8_t* at = m_p;
        m_p += std::min(n, Left());
        return at;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

class Writer {
public:
    void Byte(uint8_t b) { bytes.push_back(b); }
    void U16(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Raw32(uint32_t v) {
        Byte(0xFF);
        U32(v);
    }
    void Text(const std::string& t) {
        Byte(0xFF);
        const size_t n = std::min<size_t>(t.size(), kMaxText);
        U16(static_cast<uint16_t>(n));
        bytes.insert(bytes.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<uint8_t> bytes;
};

// A value: a tag byte below 0x80 picks a special, any other is followed by
// four raw bytes.
uint32_t ReadFloatBits(Reader& r) {
    const uint8_t tag = r.Byte();
    if (tag < 0x80) return Bits(kFloatSpecials[tag % kFloatSpecialCount]);
    return r.U32();
}

int32_t ReadInt(Reader& r) {
    const uint8_t tag = r.Byte();
    if (tag < 0x80) return kIntSpecials[tag % kIntSpecialCount];
    return static_cast<int32_t>(r.U32());
}

// A small generator for long texts and signals that the input only seeds.
uint32_t Step(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A text: a tag below 0x40 makes one (a kind, a length, a seed); any other
// is followed by a length and that many bytes.
std::string ReadText(Reader& r) {
    const uint8_t tag = r.Byte();
    if (tag >= 0x40) {
        const size_t n = std::min<size_t>(r.U16(), kMaxText);
        const size_t take = std::min(n, r.Left());
        const uint8_t* at = r.Take(take);
        return std::string(reinterpret_cast<const char*>(at), take);
    }
    const size_t n = r.U16() % (kMaxText + 1);
    uint32_t s = 0x9E3779B9u ^ r.Byte();
    static const char kListChars[] = " ,.-+0123456789eabcHzdB<>";
    std::string t(n, ' ');
    switch (tag % 5) {
        case 0:
            for (char& c : t) c = kListChars[Step(s) % (sizeof kListChars - 1)];
            break;
        case 1: std::fill(t.begin(), t.end(), ','); break;
        case 2: std::fill(t.begin(), t.end(), '9'); break;
        case 3:
            for (char& c : t) c = static_cast<char>(1 + Step(s) % 255);
            break;
        default:
            for (size_t k = 0; k < n; ++k)
                t[k] = k % 3 == 2 ? ',' : static_cast<char>('0' + k % 10);
            break;
    }
    return t;
}

std::vector<float> ReadSignal(Reader& r) {
    const uint8_t tag = r.Byte();
    std::vector<float> s;
    if (tag < 0x80) {
        const int32_t n = 1 + r.Byte() % 64;
        for (int32_t k = 0; k < n; ++k) s.push_back(FromBits(ReadFloatBits(r)));
        return s;
    }
    const int32_t n = 1 + r.U16() % kMaxSignal;
    uint32_t seed = 0x2545F491u ^ r.Byte();
    s.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        float v = 0.0f;
        switch (tag % 5) {
            case 0: v = static_cast<float>(Step(seed) % 20001) / 10000.0f - 1.0f; break;
            case 1: v = 0.5f; break;
            case 2: v = (k & 1) ? -0.9f : 0.9f; break;
            case 3: v = FromBits((1 + Step(seed) % 0x7FFFFE) | ((k & 2) ? 0x80000000u : 0u)); break;
            default: v = 0.0f; break;
        }
        s[static_cast<size_t>(k)] = v;
    }
    return s;
}

PinValue ReadValue(Reader& r, const PinInfo& pin, Command* c) {
    if (pin.datatype == DT_TEXT) {
        c->text = ReadText(r);
        return PinValue::Text(c->text);
    }
    if (pin.datatype == DT_FLOAT || pin.datatype == DT_FSAMPLE)
        c->bits = ReadFloatBits(r);
    else
        c->bits = static_cast<uint32_t>(ReadInt(r));
    PinValue v;
    v.bits = c->bits;
    return v;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch < 0x20 || ch >= 0x7F || ch == '#') {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string ValueText(const PinInfo& pin, const Command& c) {
    if (pin.datatype == DT_TEXT) return Quote(c.text);
    if (pin.datatype == DT_FLOAT || pin.datatype == DT_FSAMPLE)
        return FormatFloat(FromBits(c.bits));
    return std::to_string(static_cast<int32_t>(c.bits));
}

// Finds the pins a command may address: any pin, the audio inputs, the
// control-rate inputs.
struct Pins {
    std::vector<int32_t> audioIn, controlIn;
};

Pins Classify(const std::vector<PinInfo>& pins) {
    Pins p;
    for (const PinInfo& pin : pins) {
        if (pin.direction != DR_IN) continue;
        if (pin.isAudio()) p.audioIn.push_back(pin.index);
        if (pin.isControlRate() && pin.datatype != DT_TEXT) p.controlIn.push_back(pin.index);
    }
    return p;
}

}  // namespace

Outcome Run(const Pack& pack, const uint8_t* data, size_t size) {
    Outcome outcome;
    Reader r(data, size);
    const int32_t modules = static_cast<int32_t>(pack.List().size());
    if (modules == 0) return outcome;
    outcome.module = r.Byte() % modules;
    std::string error;
    std::unique_ptr<Instance> in = Instance::Create(pack, outcome.module, &error);
    if (!in) return outcome;
    outcome.ran = true;
    const std::vector<PinInfo>& pins = in->Pins();
    const Pins kinds = Classify(pins);
    int64_t samples = 0;
    int32_t block = 1024;

    bool deferred = false;  // the host reports the module's writes after its calls
    auto record = [&](Command c) { outcome.commands.push_back(std::move(c)); };
    auto check = [&]() {
        if (!in->Faults().empty()) {
            outcome.finding = in->Faults().front();
            return false;
        }
        if (!in->FatalError().empty()) {
            // Writes that keep coming back only because the host reports them
            // after the call are endless ping-pong with such a host, which the
            // validator reports as a warning: the run ends, without a finding.
            const bool late =
                deferred && in->FatalError().find("reported back") != std::string::npos;
            if (!late) outcome.finding = in->FatalError();
            return false;
        }
        return true;
    };
    auto openIfNeeded = [&]() {
        if (in->Opened()) return true;
        in->BeginCommand();
        in->Open();
        record(Command(kOpOpen));
        return check();
    };

    while (!r.Empty() && outcome.commands.size() < kMaxCommands && samples < kMaxSamples) {
        Command c(static_cast<Op>(r.Byte() % kOpCount));
        in->BeginCommand();
        switch (c.op) {
            case kOpRate:
                c.bits = Bits(kRates[r.Byte() % kRateCount]);
                if (in->Opened()) continue;
                in->SetSampleRate(FromBits(c.bits));
                break;
            case kOpBlockSize:
                c.number = 1 + r.U16() % 4096;
                if (in->Opened()) continue;
                block = c.number;
                in->SetBlockSize(block);
                break;
            case kOpOpen:
                if (!openIfNeeded()) return outcome;
                continue;
            case kOpInit:
                c.number = r.Byte() & 1;
                in->Initialise(c.number);
                break;
            case kOpSet:
            case kOpPreset: {
                if (pins.empty()) continue;
                c.pin = r.Byte() % static_cast<int32_t>(pins.size());
                const PinValue v = ReadValue(r, pins[static_cast<size_t>(c.pin)], &c);
                if (c.op == kOpSet)
                    in->Set(c.pin, v);
                else
                    in->Preset(c.pin, v);
                break;
            }
            case kOpEcho:
                c.number = r.Byte() % 3;
                in->SetEcho(c.number == 0   ? Echo::Nested
                            : c.number == 1 ? Echo::Deferred
                                            : Echo::Off);
                deferred = c.number == 1;
                break;
            case kOpIdle:
                c.number = 1 + r.Byte();
                in->Idle(c.number);
                break;
            case kOpClock:
                c.bits = static_cast<uint32_t>(in->ClockMs()) + r.U32();
                in->SetClockMs(static_cast<int32_t>(c.bits));
                break;
            case kOpCtrl:
                c.number = r.Byte() & 1;
                in->SetControlKey(c.number != 0);
                break;
            case kOpSignal:
                if (kinds.audioIn.empty()) continue;
                c.pin = kinds.audioIn[r.Byte() % kinds.audioIn.size()];
                c.samples = ReadSignal(r);
                if (!openIfNeeded()) return outcome;
                in->BeginCommand();
                in->SetSignal(c.pin, c.samples);
                break;
            case kOpState:
                if (kinds.audioIn.empty()) continue;
                c.pin = kinds.audioIn[r.Byte() % kinds.audioIn.size()];
                c.number = r.Byte() % 3;
                if (!openIfNeeded()) return outcome;
                in->BeginCommand();
                in->SetState(c.pin, c.number);
                break;
            case kOpValue: {
                if (kinds.controlIn.empty()) continue;
                c.pin = kinds.controlIn[r.Byte() % kinds.controlIn.size()];
                const PinValue v = ReadValue(r, pins[static_cast<size_t>(c.pin)], &c);
                if (!openIfNeeded()) return outcome;
                in->BeginCommand();
                in->SetControlValue(c.pin, v);
                break;
            }
            case kOpProcess:
                c.number = r.U16() % (block + 1);
                if (!openIfNeeded()) return outcome;
                in->BeginCommand();
                in->Process(c.number);
                samples += c.number;
                break;
            default: continue;
        }
        record(std::move(c));
        if (!check()) return outcome;
    }
    in->BeginCommand();
    in->Close();
    if (in->IdleOn()) outcome.finding = "idle calls still on after the GUI half was destroyed";
    return outcome;
}

void WriteScenario(const Pack& pack, const Outcome& outcome, std::ostream& out) {
    std::vector<PinInfo> pins;
    {
        std::string error;
        auto in = Instance::Create(pack, outcome.module, &error);
        if (in) pins = in->Pins();
    }
    out << "# Replays a fuzz input";
    if (!outcome.finding.empty()) out << " that found: " << outcome.finding;
    out << "\n";
    bool platform = false;
    for (const Command& c : outcome.commands) platform |= c.op == kOpClock || c.op == kOpCtrl;
    if (platform) out << "requires host-platform\n";
    out << "module " << outcome.module << "\n";
    for (const Command& c : outcome.commands) {
        const PinInfo* pin = c.pin >= 0 && static_cast<size_t>(c.pin) < pins.size()
                                 ? &pins[static_cast<size_t>(c.pin)]
                                 : nullptr;
        switch (c.op) {
            case kOpRate: out << "rate " << FormatFloat(FromBits(c.bits)) << "\n"; break;
            case kOpBlockSize: out << "blocksize " << c.number << "\n"; break;
            case kOpOpen: out << "open\n"; break;
            case kOpInit: out << "init " << c.number << "\n"; break;
            case kOpSet:
            case kOpPreset:
            case kOpValue:
                if (!pin) break;
                out << (c.op == kOpSet      ? "set "
                        : c.op == kOpPreset ? "preset "
                                            : "value ")
                    << c.pin << " " << ValueText(*pin, c) << "\n";
                break;
            case kOpEcho:
                out << "echo "
                    << (c.number == 0   ? "nested"
                        : c.number == 1 ? "deferred"
                                        : "off")
                    << "\n";
                break;
            case kOpIdle: out << "idle " << c.number << "\n"; break;
            case kOpClock: out << "clock " << static_cast<int32_t>(c.bits) << "\n"; break;
            case kOpCtrl: out << "ctrl " << (c.number ? "down" : "up") << "\n"; break;
            case kOpSignal: {
                out << "signal " << c.pin;
                for (size_t k = 0; k < c.samples.size();) {
                    size_t run = 1;
                    while (k + run < c.samples.size() &&
                           Bits(c.samples[k + run]) == Bits(c.samples[k]))
                        ++run;
                    out << " " << FormatFloat(c.samples[k]);
                    if (run > 1) out << "*" << run;
                    k += run;
                }
                out << "\n";
                break;
            }
            case kOpState:
                out << "state " << c.pin << " "
                    << (c.number == ST_RUN       ? "run"
                        : c.number == ST_ONE_OFF ? "oneoff"
                                                 : "stop")
                    << "\n";
                break;
            case kOpProcess: out << "process " << c.number << "\n"; break;
            default: break;
        }
    }
    out << "close\n";
}

namespace {

// Expands the V*N shorthand of scenario lists.
bool Expand(const std::string& token, std::string* value, int32_t* times) {
    const size_t star = token.rfind('*');
    *times = 1;
    *value = token;
    if (star == std::string::npos || star == 0) return true;
    if (!ParseInt(token.substr(star + 1), times) || *times < 0) return false;
    *value = token.substr(0, star);
    return true;
}

int32_t FindPin(const std::vector<PinInfo>& pins, const std::string& name) {
    int32_t index = -1;
    if (ParseInt(name, &index) && index >= 0 && static_cast<size_t>(index) < pins.size())
        return index;
    for (const PinInfo& pin : pins)
        if (pin.name == name) return pin.index;
    return -1;
}

void WriteValue(Writer& w, const PinInfo& pin, const PinValue& v) {
    if (pin.datatype == DT_TEXT)
        w.Text(v.text);
    else
        w.Raw32(v.bits);
}

}  // namespace

bool EncodeScenario(const Pack& pack, const std::string& text,
                    std::vector<std::vector<uint8_t>>* inputs, std::string* error) {
    std::vector<PinInfo> pins;
    Writer w;
    bool active = false;
    bool opened = false;
    int32_t block = 1024;
    uint32_t clock = 0;
    auto flush = [&]() {
        if (active && w.bytes.size() > 1) inputs->push_back(w.bytes);
        w.bytes.clear();
        active = false;
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<Token> t;
        std::string why;
        if (!Tokenize(line, &t, &why) || t.empty()) continue;
        const std::string& c = t[0].text;
        if (c == "module" && t.size() == 2) {
            flush();
            const int32_t index = pack.Find(t[1].text);
            if (index < 0) continue;
            std::string e;
            auto in = Instance::Create(pack, index, &e);
            if (!in) continue;
            pins = in->Pins();
            w.Byte(static_cast<uint8_t>(index));
            active = true;
            opened = false;
            block = 1024;
            clock = 0;
            continue;
        }
        if (!active) continue;
        auto pinAt = [&](size_t k) { return k < t.size() ? FindPin(pins, t[k].text) : -1; };
        if (c == "rate" && t.size() == 2) {
            float hz = 0;
            if (!ParseFloat(t[1].text, &hz)) continue;
            size_t best = 0;
            for (size_t k = 1; k < kRateCount; ++k)
                if (std::fabs(kRates[k] - hz) < std::fabs(kRates[best] - hz)) best = k;
            w.Byte(kOpRate);
            w.Byte(static_cast<uint8_t>(best));
        } else if (c == "blocksize" && t.size() == 2) {
            int32_t n = 0;
            if (!ParseInt(t[1].text, &n) || n < 1 || n > 4096) continue;
            block = n;
            w.Byte(kOpBlockSize);
            w.U16(static_cast<uint16_t>(n - 1));
        } else if (c == "open") {
            opened = true;
            w.Byte(kOpOpen);
        } else if (c == "init" && t.size() == 2) {
            w.Byte(kOpInit);
            w.Byte(t[1].text == "1" ? 1 : 0);
        } else if ((c == "set" || c == "preset" || c == "value") && t.size() == 3) {
            const int32_t pin = pinAt(1);
            if (pin < 0) continue;
            PinValue v;
            std::string e;
            if (!ParseValue(pins[static_cast<size_t>(pin)], t[2].text, t[2].quoted, &v, &e))
                continue;
            if (c == "value") {
                const Pins kinds = Classify(pins);
                auto at = std::find(kinds.controlIn.begin(), kinds.controlIn.end(), pin);
                if (at == kinds.controlIn.end()) continue;
                w.Byte(kOpValue);
                w.Byte(static_cast<uint8_t>(at - kinds.controlIn.begin()));
            } else {
                w.Byte(c == "set" ? kOpSet : kOpPreset);
                w.Byte(static_cast<uint8_t>(pin));
            }
            WriteValue(w, pins[static_cast<size_t>(pin)], v);
        } else if (c == "echo" && t.size() == 2) {
            w.Byte(kOpEcho);
            w.Byte(t[1].text == "nested" ? 0 : t[1].text == "deferred" ? 1 : 2);
        } else if (c == "idle") {
            int32_t n = 1;
            if (t.size() == 2 && !ParseInt(t[1].text, &n)) continue;
            for (; n > 0; n -= 256) {
                w.Byte(kOpIdle);
                w.Byte(static_cast<uint8_t>(std::min(n, 256) - 1));
            }
        } else if (c == "clock" && t.size() == 2) {
            int32_t ms = 0;
            if (!ParseInt(t[1].text, &ms)) continue;
            const uint32_t next =
                t[1].text[0] == '+' ? clock + static_cast<uint32_t>(ms) : static_cast<uint32_t>(ms);
            w.Byte(kOpClock);
            w.U32(next - clock);
            clock = next;
        } else if (c == "ctrl" && t.size() == 2) {
            w.Byte(kOpCtrl);
            w.Byte(t[1].text == "down" ? 1 : 0);
        } else if ((c == "signal" || c == "state") && t.size() >= 3) {
            const int32_t pin = pinAt(1);
            const Pins kinds = Classify(pins);
            auto at = std::find(kinds.audioIn.begin(), kinds.audioIn.end(), pin);
            if (at == kinds.audioIn.end()) continue;
            const uint8_t which = static_cast<uint8_t>(at - kinds.audioIn.begin());
            if (c == "state") {
                const std::string& s = t[2].text;
                w.Byte(kOpState);
                w.Byte(which);
                w.Byte(s == "run" ? ST_RUN : s == "oneoff" ? ST_ONE_OFF : ST_STOP);
                continue;
            }
            std::vector<float> samples;
            for (size_t k = 2; k < t.size() && samples.size() < 64; ++k) {
                std::string value;
                int32_t times = 1;
                float f = 0;
                if (!Expand(t[k].text, &value, &times) || !ParseFloat(value, &f)) break;
                for (int32_t n = 0; n < times && samples.size() < 64; ++n) samples.push_back(f);
            }
            if (samples.empty()) continue;
            w.Byte(kOpSignal);
            w.Byte(which);
            w.Byte(0);  // a literal list
            w.Byte(static_cast<uint8_t>(samples.size() - 1));
            for (float f : samples) w.Raw32(Bits(f));
        } else if (c == "process") {
            for (size_t k = 1; k < t.size(); ++k) {
                std::string value;
                int32_t times = 1, n = 0;
                if (!Expand(t[k].text, &value, &times) || !ParseInt(value, &n)) break;
                if (n < 0 || n > block) continue;
                for (int32_t m = 0; m < times && m < 4096; ++m) {
                    w.Byte(kOpProcess);
                    w.U16(static_cast<uint16_t>(n));
                }
            }
        }
        (void)opened;
    }
    flush();
    (void)error;
    return true;
}

std::vector<uint8_t> TypicalSession(const Pack& pack, int32_t module) {
    Writer w;
    w.Byte(static_cast<uint8_t>(module));
    std::string e;
    auto in = Instance::Create(pack, module, &e);
    if (!in) return w.bytes;
    const std::vector<PinInfo> pins = in->Pins();
    const Pins kinds = Classify(pins);
    w.Byte(kOpRate);
    w.Byte(3);  // 44100
    w.Byte(kOpBlockSize);
    w.U16(63);
    w.Byte(kOpOpen);
    for (size_t k = 0; k < kinds.audioIn.size(); ++k) {
        w.Byte(kOpSignal);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(0x82);  // generated noise (0x80 + 2, kind 0)
        w.U16(4095);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(kOpState);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(ST_RUN);
    }
    for (size_t k = 0; k < kinds.controlIn.size(); ++k) {
        w.Byte(kOpValue);
        w.Byte(static_cast<uint8_t>(k));
        w.Raw32(Bits(0.25f));
    }
    for (int b = 0; b < 4; ++b) {
        w.Byte(kOpProcess);
        w.U16(64);
    }
    for (size_t k = 0; k < kinds.audioIn.size(); ++k) {
        w.Byte(kOpState);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(ST_STOP);
    }
    for (int b = 0; b < 4; ++b) {
        w.Byte(kOpProcess);
        w.U16(32);
    }
    w.Byte(kOpInit);
    w.Byte(0);
    for (const PinInfo& pin : pins) {
        w.Byte(kOpSet);
        w.Byte(static_cast<uint8_t>(pin.index));
        if (pin.datatype == DT_TEXT)
            w.Text("a,b,c");
        else
            w.Byte(static_cast<uint8_t>(pin.index % 12));  // a special value
    }
    w.Byte(kOpIdle);
    w.Byte(20);
    w.Byte(kOpEcho);
    w.Byte(1);
    w.Byte(kOpClock);
    w.U32(600);
    w.Byte(kOpIdle);
    w.Byte(20);
    return w.bytes;
}

}  // namespace vxfuzz
