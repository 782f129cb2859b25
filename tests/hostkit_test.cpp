// The host kit as a host uses it: the built pack loaded through its Pack, a
// module's audio half on its AudioHost, the module's requests answered by it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hostkit/audio_host.h"
#include "hostkit/pack.h"

namespace {

using hostkit::AudioHost;
using hostkit::GiveBuffers;
using hostkit::HostOptions;
using hostkit::OneOffEnds;
using hostkit::TransmitReads;

// Transmitted values are recorded as raw bits, so expectations are turned into bits too and
// compared exactly. The copy goes through memcpy because reading a float through an integer
// pointer is undefined.
uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A host that counts the module's calls and answers CurrentValue from the
// buffer's first sample.
class CountingHost final : public AudioHost {
public:
    explicit CountingHost(HostOptions options) : AudioHost(options) {}
    int32_t calls = 0;

protected:
    void AroundCall(bool entering) override {
        // Counted on entry only, so that entering and leaving one call do not count twice.
        if (entering) ++calls;
    }
    // A pin without a buffer answers 0 instead of reading through null.
    float CurrentValue(int32_t pin) override { return At(pin).buffer ? At(pin).buffer[0] : 0.0f; }
};

// The callback handed to the pack is a plain function with no context argument, so the host is
// found through this global. Only one host can be served at a time.
CountingHost* g_host = nullptr;

int32_t VX_CALL Route(VxHandle*, int32_t opcode, int32_t index, int32_t, int32_t, void* ptr) {
    // With no host set, as in the LinkedPack test, each request answers 0.
    return g_host ? g_host->Answer(opcode, index, ptr) : 0;
}

constexpr int32_t kBlock = 16;

class HostKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    }
    void TearDown() override {
        // Detached while g_host still points at the host, so a request made meanwhile is still
        // answered. Tests that detach at the end of their loops come through here as well, so a
        // second Detach has to be harmless.
        if (host) host->Detach();
        g_host = nullptr;
    }
    // The module's audio half on a fresh host, each stream pin on a buffer
    // of its own, opened.
    void Start(const char* module, HostOptions options = {}) {
        const int32_t index = pack.FindName(module);
        // An ASSERT in a helper returns from the helper alone; callers wrap Start in
        // ASSERT_NO_FATAL_FAILURE so that the test stops too.
        ASSERT_GE(index, 0) << module;
        host = std::make_unique<CountingHost>(options);
        // Set before the module is made, so that requests it sends while being made reach the new
        // host.
        g_host = host.get();
        std::string error;
        VxAudioPlug* half = pack.MakeAudio(index, &Route, 0, &error);
        ASSERT_NE(half, nullptr) << error;
        host->Attach(half);
        half->set_sample_rate(half, 44100.0f);
        half->set_block_size(half, kBlock);
        // All buffers are sized before a pointer to one is taken. Calling Start again frees the
        // earlier buffers, so a test that starts twice detaches the previous module first.
        buffers.assign(host->Pins().size(), std::vector<float>(kBlock, 0.0f));
        for (const int32_t pin : host->Streams()) {
            // buffer is where the pin's samples are now, given is what the module was last told.
            // Both start equal because the next line tells the module directly; a later difference
            // between them means that the buffer moved.
            host->At(pin).buffer = host->At(pin).given = buffers[static_cast<size_t>(pin)].data();
            half->set_pin_buffer(half, pin, host->At(pin).buffer);
        }
        host->OpenModule();
    }
    void Fill(int32_t pin, float value) {
        std::fill(buffers[static_cast<size_t>(pin)].begin(),
                  buffers[static_cast<size_t>(pin)].end(), value);
    }

    // Declared first and so destroyed last: the host goes before the pack its module came from.
    hostkit::Pack pack;
    std::unique_ptr<CountingHost> host;
    std::vector<std::vector<float>> buffers;
};

const char* const kRectifier = "wz_Dual_Rectifier (SSE)";
// The values are the module's pin indices, used both for the host's table and for the buffers, so
// their order matters.
enum RectifierPin : int32_t { kIn1, kIn2, kOut1, kOut2 };

TEST_F(HostKitTest, ASleepingModuleIsNotCalledAndItsOutputsHoldTheirLastSample) {
    ASSERT_NO_FATAL_FAILURE(Start(kRectifier));
    host->At(kIn1).fed = host->At(kIn2).fed = true;
    EXPECT_TRUE(host->StartFed());
    EXPECT_EQ(host->StateOf(kIn1), ST_RUN);
    EXPECT_EQ(host->StateOf(kIn2), ST_RUN);
    Fill(kIn1, -0.5f);
    Fill(kIn2, 0.25f);
    EXPECT_TRUE(host->Process(0, kBlock));
    EXPECT_EQ(buffers[kOut1].back(), 0.5f);

    // Both inputs stop: the module runs out its countdown, then sleeps.
    host->ChangeState(kIn1, ST_STOP);
    host->ChangeState(kIn2, ST_STOP);
    // The limit of 8 calls, 128 samples, keeps a module that never asks to sleep from hanging the
    // test; the assertion after the loop then reports it.
    for (int32_t call = 0; call < 8 && !host->Asleep(); ++call) host->Process(0, kBlock);
    ASSERT_TRUE(host->Asleep());
    const float held1 = buffers[kOut1].back(), held2 = buffers[kOut2].back();
    const int32_t calls = host->calls;
    // The 9s overwrite the held samples, so the comparisons below pass only if the host writes the
    // outputs itself, from a value kept outside these buffers.
    Fill(kOut1, 9.0f);
    Fill(kOut2, 9.0f);
    const int64_t clock = host->Clock();
    EXPECT_FALSE(host->Process(0, kBlock));
    EXPECT_EQ(host->calls, calls);
    EXPECT_EQ(host->Clock(), clock + kBlock) << "the clock runs on while the module sleeps";
    EXPECT_EQ(buffers[kOut1], std::vector<float>(kBlock, held1));
    EXPECT_EQ(buffers[kOut2], std::vector<float>(kBlock, held2));

    // A state change wakes it.
    host->ChangeState(kIn1, ST_RUN);
    EXPECT_FALSE(host->Asleep());
    EXPECT_TRUE(host->Process(0, kBlock));
}

TEST_F(HostKitTest, AOneOffChangeEndsAsTheOptionSays) {
    struct Case {
        OneOffEnds option;
        int32_t before;
        int32_t after;
    };
    const Case cases[] = {
        {OneOffEnds::Stopped, ST_RUN, ST_STOP},
        {OneOffEnds::Stopped, ST_STOP, ST_STOP},
        {OneOffEnds::AsBefore, ST_RUN, ST_RUN},
        {OneOffEnds::AsBefore, ST_STOP, ST_STOP},
    };
    for (const Case& c : cases) {
        HostOptions options;
        options.oneOff = c.option;
        ASSERT_NO_FATAL_FAILURE(Start(kRectifier, options));
        host->ChangeState(kIn1, c.before);
        host->ChangeState(kIn1, ST_ONE_OFF);
        // Read straight after the change: the one-off state has to be over by the time ChangeState
        // returns.
        EXPECT_EQ(host->StateOf(kIn1), c.after)
            << "option " << static_cast<int>(c.option) << ", before " << c.before;
        host->Detach();
    }
}

TEST_F(HostKitTest, GetStateAnswersStopOutsideTheTable) {
    ASSERT_NO_FATAL_FAILURE(Start(kRectifier));
    // One input runs, so ST_STOP for a bad index cannot be mistaken for the state that every pin
    // has.
    host->ChangeState(kIn2, ST_RUN);
    EXPECT_EQ(host->Answer(VX_AM_GET_STATE, kIn2, nullptr), ST_RUN);
    EXPECT_EQ(host->Answer(VX_AM_GET_STATE, -1, nullptr), ST_STOP);
    // The rectifier's pins are 0 to 3, which makes 4 the first index past the table.
    EXPECT_EQ(host->Answer(VX_AM_GET_STATE, 4, nullptr), ST_STOP);
}

TEST_F(HostKitTest, AModulesTransmissionReachesTheHostsRecord) {
    ASSERT_NO_FATAL_FAILURE(Start("wz_DSPFloatScaler"));
    const float input = 2.5f, multiply = 3.0f, add = 1.0f;
    VxAudioPlug* half = host->Module();
    half->set_pin_value(half, 0, &input);
    half->set_pin_value(half, 1, &multiply);
    half->set_pin_value(half, 2, &add);
    EXPECT_FALSE(host->StartFed()) << "no pin is fed";
    // With nothing fed, this change is what makes the module compute: 2.5 * 3 + 1 = 8.5, sent on
    // pin 3.
    host->ChangeState(0, ST_ONE_OFF);
    ASSERT_TRUE(host->At(3).hasTransmitted);
    EXPECT_EQ(host->At(3).transmitted, BitsOf(8.5f));
}

TEST_F(HostKitTest, TransmitReadsThePinsItsOptionNames) {
    // Pins: the float scaler's INPUT and OUTPUT, the rectifier's Output 1.
    struct Case {
        const char* module;
        int32_t pin;
        // The two flags are the answers expected from Transmit under each option. The rectifier's
        // Output 1 is false under both: it is an output, but one that streams through a buffer.
        bool controlRatePins;
        bool outputs;
    };
    const Case cases[] = {
        {"wz_DSPFloatScaler", 0, true, false},
        {"wz_DSPFloatScaler", 3, true, true},
        {"wz_DSPFloatScaler", 4, false, false},
        {kRectifier, kOut1, false, false},
    };
    for (const Case& c : cases) {
        for (const TransmitReads option :
             {TransmitReads::ControlRatePins, TransmitReads::Outputs}) {
            HostOptions options;
            options.transmit = option;
            ASSERT_NO_FATAL_FAILURE(Start(c.module, options));
            const bool reads = option == TransmitReads::Outputs ? c.outputs : c.controlRatePins;
            EXPECT_EQ(host->Transmit(c.pin), reads) << c.module << " pin " << c.pin;
            host->Detach();
        }
    }
}

TEST_F(HostKitTest, ABufferThatMovedIsGivenToTheModule) {
    for (const GiveBuffers option : {GiveBuffers::EveryCall, GiveBuffers::WhenMoved}) {
        HostOptions options;
        options.buffers = option;
        ASSERT_NO_FATAL_FAILURE(Start(kRectifier, options));
        host->At(kIn1).fed = true;
        host->StartFed();
        Fill(kIn1, -2.0f);
        host->Process(0, kBlock);
        std::vector<float> moved(kBlock, 0.0f);
        // Only buffer changes here, not given and not the module, so the host has to notice the
        // move under either option.
        host->At(kOut1).buffer = moved.data();
        // The first call left 2s in the old buffer; the 7s show whether the second call still
        // writes there.
        Fill(kOut1, 7.0f);
        host->Process(0, kBlock);
        EXPECT_EQ(moved, std::vector<float>(kBlock, 2.0f));
        EXPECT_EQ(buffers[kOut1], std::vector<float>(kBlock, 7.0f))
            << "the old buffer is left alone";
        EXPECT_EQ(host->At(kOut1).given, moved.data());
        // The module holds a pointer into moved, which is destroyed at the end of this pass, so it
        // is detached before that.
        host->Detach();
    }
}

// Both tables: the one on the heap, and the fixed one a plugin keeps in
// static storage (which has nothing to destroy).
template <typename Table>
class SlotTables : public ::testing::Test {};
// Typed tests construct their table without arguments, so the size is fixed here, at 2 slots like
// the other table.
struct HeapTable : hostkit::SlotTable {
    HeapTable() : hostkit::SlotTable(2) {}
};
using Tables = ::testing::Types<HeapTable, hostkit::FixedSlotTable<2>>;
TYPED_TEST_SUITE(SlotTables, Tables);
static_assert(std::is_trivially_destructible_v<hostkit::FixedSlotTable<4096>>);

TYPED_TEST(SlotTables, TakesTheFirstFreeSlotAndAnswersNullOutsideIt) {
    TypeParam slots;
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(slots.Take(&a), 0);
    EXPECT_EQ(slots.Take(&b), 1);
    EXPECT_EQ(slots.Take(&c), -1) << "full";
    slots.Release(0);
    EXPECT_EQ(slots.Owner(0), nullptr);
    // Slot 0 is free again and is taken before anything higher.
    EXPECT_EQ(slots.Take(&c), 0);
    EXPECT_EQ(slots.Owner(0), &c);
    EXPECT_EQ(slots.Owner(1), &b);
    EXPECT_EQ(slots.Owner(-1), nullptr);
    EXPECT_EQ(slots.Owner(2), nullptr);
}

// ---- a pack linked into the program: one module, whose GUI half comes
// with a broken handle.
VxHandle g_brokenGui{};

int32_t VX_CALL LinkedProperties(int32_t index, ModuleProperties* properties) {
    // Answering 0 past index 0 ends the listing after one module.
    if (index != 0) return 0;
    properties->name = "Linked";
    // Name and id differ so that a lookup by one which searched the other would show up below.
    properties->id = "linked-id";
    properties->about = "";
    return 1;
}

VxHandle* VX_CALL LinkedMake(int32_t index, int32_t kind, seaudioMaster, int32_t) {
    // Gives both kinds of refusal: the GUI half is a zeroed handle, which fails the magic number
    // check, and the audio half is null.
    return index == 0 && kind == VX_KIND_GUI ? &g_brokenGui : nullptr;
}

TEST(LinkedPack, FindsItsModulesAndRefusesHalvesItCannotMake) {
    const hostkit::Pack pack(&LinkedProperties, &LinkedMake);
    EXPECT_TRUE(pack.Loaded());
    EXPECT_EQ(pack.FindName("Linked"), 0);
    EXPECT_EQ(pack.FindId("linked-id"), 0);
    EXPECT_EQ(pack.FindName("linked-id"), -1);
    EXPECT_EQ(pack.FindId("Linked"), -1);
    std::string error;
    EXPECT_EQ(pack.MakeGui(0, &Route, 0, &error), nullptr);
    EXPECT_EQ(error, "module 0, GUI half: handle has a wrong magic number");
    std::vector<hostkit::PinInfo> pins;
    // The pin table is read from the audio half, so a module that cannot make one has no table,
    // and the error names that half.
    EXPECT_FALSE(pack.PinTable(0, &pins, &error));
    EXPECT_EQ(error, "module 0, audio half: makeModule returned null");
}

}  // namespace
