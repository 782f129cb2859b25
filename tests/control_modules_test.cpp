// The control modules' pin tables field by field, and notifications for pins
// outside the table on every one of them (a scenario's `notify` says it for
// one module at a time).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostkit/pack.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

// What a module must report for one pin; the pin's index is its place in the module's list.
struct Pin {
    const char* name;
    int32_t direction;
    int32_t datatype;
    int32_t flags;
};

struct Module {
    const char* id;
    std::vector<Pin> pins;
};

constexpr int32_t kUi = IO_UI_COMMUNICATION;
// The flags are compared as a whole, so a pin listed with this must report the 0x4 bit, and one
// listed with kUi must not.
constexpr int32_t kUi4 = IO_UI_COMMUNICATION | 0x4;

// Built on the first call and then shared by both tests, one for the contents and one for the pin
// counts. The order of the pins matters, as a pin is asked for by index. Names may repeat within a
// module: wz_GUIHz2Volts has "Volts" as pin 0, an input, and as pin 2, an output.
const std::vector<Module>& ControlModules() {
    static const std::vector<Module> modules = {
        {"wz_dblClkReset2",
         {{"Mouse Down", DR_OUT, DT_BOOL, kUi},
          {"Reset Value", DR_IN, DT_FLOAT, kUi},
          {"Interval (ms)", DR_IN, DT_FLOAT, kUi},
          {"Animation Position", DR_OUT, DT_FLOAT, kUi},
          {"Reset", DR_IN, DT_BOOL, kUi},
          {"Randomize", DR_IN, DT_BOOL, kUi},
          {"Random (min)", DR_IN, DT_FLOAT, kUi},
          {"Random (max)", DR_IN, DT_FLOAT, kUi}}},
        {"wzPeakHold",
         {{"Animation Position", DR_OUT, DT_FLOAT, kUi},
          {"Animation Position", DR_IN, DT_FLOAT, kUi},
          {"Fall", DR_IN, DT_FLOAT, kUi},
          {"Count (MS)", DR_IN, DT_INT, kUi}}},
        {"wz_GUIHz2Volts",
         {{"Volts", DR_IN, DT_FLOAT, kUi4},
          {"Hz", DR_IN, DT_FLOAT, kUi4},
          {"Volts", DR_OUT, DT_FLOAT, kUi4},
          {"Hz", DR_OUT, DT_FLOAT, kUi4}}},
        {"wz_GuiWetDry",
         {{"INPUT", DR_OUT, DT_FLOAT, kUi},
          {"DRY", DR_IN, DT_FLOAT, kUi},
          {"WET", DR_IN, DT_FLOAT, kUi}}},
        {"wz_GUIdB2Volts",
         {{"Volts", DR_IN, DT_FLOAT, kUi4},
          {"dB", DR_IN, DT_FLOAT, kUi4},
          {"Volts", DR_OUT, DT_FLOAT, kUi4},
          {"dB", DR_OUT, DT_FLOAT, kUi4}}},
    };
    return modules;
}

class ControlModulesTest : public PackFixture {
protected:
};

TEST_F(ControlModulesTest, PinTablesAreExact) {
    for (const Module& m : ControlModules()) {
        // No host callback is given: the pin table has to be readable without one.
        VxHandle* handle = pack.MakeModule(IndexOf(m.id), VX_KIND_AUDIO, nullptr, 0);
        // An empty string means the handle is good. This has to come before the cast, which checks
        // nothing itself.
        ASSERT_EQ(hostkit::CheckHandle(handle, VX_KIND_AUDIO), "") << m.id;
        auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
        const int32_t count = static_cast<int32_t>(m.pins.size());
        // Runs one index past the table on purpose. wz_GuiWetDry has three pins, so 0, 1 and 2
        // must be described and 3 refused; a module with an extra pin fails there.
        for (int32_t i = 0; i <= count; ++i) {
            // Cleared for every pin, so nothing carries over from the pin before, and a field the
            // module leaves unwritten reads as null or 0, which is what the last four checks
            // expect.
            SEPinProperties p{};
            const bool described = plug->get_pin_properties(plug, i, &p) != 0;
            ASSERT_EQ(described, i < count) << "module " << m.id << " pin " << i;
            // At i == count there is no entry in m.pins to compare with.
            if (!described) break;
            const Pin& want = m.pins[static_cast<size_t>(i)];
            EXPECT_STREQ(p.name, want.name) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.direction, want.direction) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.datatype, want.datatype) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.flags, want.flags) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.variable_address, nullptr) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.default_value, nullptr) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.datatype_extra, nullptr) << "module " << m.id << " pin " << i;
            EXPECT_EQ(p.reserved, 0) << "module " << m.id << " pin " << i;
        }
        SEPinProperties p{};
        // A negative index must be refused too; a check of the upper bound alone would let it
        // through.
        EXPECT_EQ(plug->get_pin_properties(plug, -1, &p), 0) << m.id;
        plug->close(plug);
    }
}

// A host that answers every read with 0 and counts the writes.
struct CountingHost {
    // Static because the callback is a plain function with no object of its own. The count is thus
    // shared by all the modules and has to be reset for each one.
    static int32_t writes;
    static int32_t VX_CALL Callback(VxHandle*, int32_t opcode, int32_t, int32_t, int32_t,
                                    void* ptr) {
        if (opcode == VX_GM_SET_INT || opcode == VX_GM_SET_FLOAT || opcode == VX_GM_SET_TEXT)
            ++writes;
        // A float is handed back through ptr, as the return value is an integer. A null ptr is
        // skipped.
        if (opcode == VX_GM_GET_FLOAT && ptr) *static_cast<float*>(ptr) = 0.0f;
        return 0;
    }
};
int32_t CountingHost::writes = 0;

TEST_F(ControlModulesTest, NotificationsForPinsOutsideTheTableWriteNothing) {
    for (const Module& m : ControlModules()) {
        VxHandle* handle = pack.MakeModule(IndexOf(m.id), VX_KIND_GUI, &CountingHost::Callback, 0);
        ASSERT_EQ(hostkit::CheckHandle(handle, VX_KIND_GUI), "") << m.id;
        auto* plug = reinterpret_cast<VxGuiPlug*>(handle);
        plug->initialise(plug, 1);
        // Reset after initialise, so writes a module makes while starting up are not held against
        // it.
        CountingHost::writes = 0;
        // Enough of them to pass the peak hold's ignored first nine.
        const int32_t pins = static_cast<int32_t>(m.pins.size());
        // Four rounds of five pins make 20 notifications, which leaves 11 after the nine ignored
        // ones. The pins are the first two past the table, one far beyond it, and two negative
        // ones; INT32_MIN also catches arithmetic on the index that works for -1.
        for (int32_t round = 0; round < 4; ++round)
            for (int32_t pin : {pins, pins + 1, 64, -1, INT32_MIN})
                plug->pin_value_changed(plug, pin);
        EXPECT_EQ(CountingHost::writes, 0) << "module " << m.id;
        plug->close(plug);
    }
}

}  // namespace
