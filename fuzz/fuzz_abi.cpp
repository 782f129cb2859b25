// libFuzzer target: the pack's two exports and the entry points of its
// halves, called with the arbitrary integers the ABI allows there: any
// module index and kind, any pin index for a pin description, a GUI
// notification or a control-rate pin value, any module message.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostkit/pack.h"
#include "pack_path.h"

namespace {

// Never destroyed, so the pack stays loaded until the process ends: the
// leak check runs at exit and scans the pack's memory, which an unload
// before it would pull away.
hostkit::Pack& g_pack = *new hostkit::Pack;
// How many modules the pack lists, learnt once from its listing.
int32_t g_count = 0;

int32_t VX_CALL QuietHost(VxHandle*, int32_t, int32_t, int32_t, int32_t, void*) {
    return 0;
}

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool Empty() const { return p >= end; }
    uint8_t Byte() { return Empty() ? 0 : *p++; }
    int32_t Int() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(Byte()) << (8 * k);
        return static_cast<int32_t>(v);
    }
};

void Close(VxHandle* h) {
    if (!h) return;
    if (h->kind == VX_KIND_AUDIO)
        reinterpret_cast<VxAudioPlug*>(h)->close(reinterpret_cast<VxAudioPlug*>(h));
    else
        reinterpret_cast<VxGuiPlug*>(h)->close(reinterpret_cast<VxGuiPlug*>(h));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::LoadPack(g_pack);
    ModuleProperties p{};
    while (g_count < hostkit::kMaxModules && g_pack.GetModuleProperties(g_count, &p)) ++g_count;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, data + size};
    VxHandle* handles[8] = {};
    // Every input, the empty one too, starts with the host's listing, so
    // that a run without a corpus has coverage to start from.
    for (int32_t i = 0;; ++i) {
        ModuleProperties p{};
        if (!g_pack.GetModuleProperties(i, &p)) break;
    }
    int ops = 0;
    while (!r.Empty() && ops++ < 2000) {
        const uint8_t op = r.Byte() % 7;
        const uint8_t slot = r.Byte() % 8;
        VxHandle* h = handles[slot];
        auto* audio = h && h->kind == VX_KIND_AUDIO ? reinterpret_cast<VxAudioPlug*>(h) : nullptr;
        auto* gui = h && h->kind == VX_KIND_GUI ? reinterpret_cast<VxGuiPlug*>(h) : nullptr;
        switch (op) {
            case 0: {  // listing: any index answers, and writes the SDK version
                ModuleProperties p{};
                p.sdk_version = -1;
                const int32_t index = r.Int();
                const int32_t answer = g_pack.GetModuleProperties(index, &p);
                if (p.sdk_version != 2230) std::abort();
                if (answer && (index < 0 || index >= g_count)) std::abort();
                break;
            }
            case 1: {  // making: only kinds 1 and 2 make anything
                Close(h);
                handles[slot] = nullptr;
                // Mostly the pack's modules and the index just past them.
                const int32_t index = r.Byte() % 20 == 0 ? r.Int() : r.Byte() % (g_count + 1);
                const int32_t kind = r.Byte() % 8 == 0 ? r.Int() : 1 + r.Byte() % 2;
                VxHandle* made = g_pack.MakeModule(index, kind, &QuietHost, slot);
                if (made && kind != VX_KIND_AUDIO && kind != VX_KIND_GUI) std::abort();
                if (made && (index < 0 || index >= g_count)) std::abort();
                if (made && !hostkit::CheckHandle(made, kind).empty()) std::abort();
                handles[slot] = made;
                break;
            }
            case 2:  // destroying
                Close(h);
                handles[slot] = nullptr;
                break;
            case 3:  // pin descriptions, any index
                if (audio) {
                    SEPinProperties p;
                    std::memset(&p, 0xA5, sizeof p);
                    if (audio->get_pin_properties(audio, r.Int(), &p) && p.name == nullptr)
                        std::abort();
                }
                break;
            case 4:  // control-rate pin values, any pin, before the pins exist
                if (audio) {
                    int32_t value = r.Int();
                    const int32_t pin = r.Int();
                    if (r.Byte() & 1)
                        audio->set_pin_value(audio, pin, &value);
                    else
                        audio->get_pin_value(audio, pin, &value);
                }
                break;
            case 5:  // GUI notifications for any pin index, and idle calls
                if (gui) {
                    const uint8_t what = r.Byte() % 3;
                    if (what == 0) gui->pin_value_changed(gui, r.Int());
                    if (what == 1) gui->initialise(gui, r.Int());
                    if (what == 2) gui->idle(gui);
                }
                break;
            case 6:  // module messages of any id and size
                if (gui) {
                    uint8_t message[64];
                    const int32_t id = r.Int();
                    const int32_t length = r.Byte() % 65;
                    for (int32_t k = 0; k < length; ++k) message[k] = r.Byte();
                    gui->module_message(gui, id, length, length ? message : nullptr);
                }
                break;
        }
    }
    for (VxHandle* h : handles) Close(h);
    return 0;
}
