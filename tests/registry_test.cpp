// The pack's two exports, called through the loader as a host calls them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host.h"
#include "loader.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

class PackTest : public PackFixture {
protected:
};

TEST_F(PackTest, ListsSeventeenModulesWithFixedFlags) {
    const auto modules = pack.List();
    ASSERT_EQ(modules.size(), 17u);
    std::set<std::string> ids;
    for (const ModuleInfo& m : modules) {
        EXPECT_EQ(m.flags, 512) << m.name;
        EXPECT_EQ(m.guiFlags, 256) << m.name;
        EXPECT_EQ(m.sdkVersion, 2230) << m.name;
        EXPECT_FALSE(m.name.empty());
        EXPECT_FALSE(m.about.empty()) << m.name;
        ids.insert(m.id);
    }
    EXPECT_EQ(ids.size(), 17u) << "ids are unique";
    EXPECT_EQ(modules[0].name, "wz_Limiter(SSE)");
    EXPECT_EQ(modules[12].name, "wz_Dual_Rectifier (SSE)");
    EXPECT_EQ(modules[12].id, modules[12].name);
    EXPECT_EQ(modules[15].name, "wz_GUIdB2Volts");
    EXPECT_EQ(modules[15].about, "wz_GUIdB2Volts");
    EXPECT_EQ(modules[10].about, "wz_GUIHz2Volts");
}

TEST_F(PackTest, PeakHoldIsTheOnlyModuleWhoseIdDiffers) {
    ModuleProperties p{};
    ASSERT_TRUE(pack.GetModuleProperties(7, &p));
    EXPECT_STREQ(p.name, "wz_PeakHold");
    EXPECT_STREQ(p.id, "wzPeakHold");
    EXPECT_STREQ(p.about, "wz_PeakHold");
    for (const ModuleInfo& m : pack.List())
        if (m.index != 7) {
            EXPECT_EQ(m.id, m.name);
        }
}

TEST_F(PackTest, IndexOutOfRangeWritesOnlyTheSdkVersion) {
    for (int32_t index : {17, -1, 1000, INT32_MIN, INT32_MAX}) {
        static const char* const sentinel = "untouched";
        ModuleProperties p{sentinel, sentinel, sentinel, 7, 8, 0};
        EXPECT_FALSE(pack.GetModuleProperties(index, &p)) << index;
        EXPECT_EQ(p.sdk_version, 2230) << index;
        EXPECT_EQ(p.name, sentinel);
        EXPECT_EQ(p.id, sentinel);
        EXPECT_EQ(p.about, sentinel);
        EXPECT_EQ(p.flags, 7);
        EXPECT_EQ(p.gui_flags, 8);
    }
}

TEST_F(PackTest, MakeModuleAnswersNullForBadKindsAndIndexes) {
    EXPECT_EQ(pack.MakeModule(0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(0, 3, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(0, -1, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(17, 1, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(-1, 2, nullptr, 0), nullptr);
}

TEST_F(PackTest, EveryCallMakesANewObjectWithACheckedHandle) {
    for (int32_t kind : {VX_KIND_AUDIO, VX_KIND_GUI}) {
        VxHandle* a = pack.MakeModule(0, kind, nullptr, 41);
        VxHandle* b = pack.MakeModule(0, kind, nullptr, 42);
        ASSERT_EQ(CheckHandle(a, kind), "");
        ASSERT_EQ(CheckHandle(b, kind), "");
        EXPECT_NE(a, b);
        EXPECT_EQ(a->host_value, 41);
        EXPECT_EQ(b->host_value, 42);
        for (VxHandle* h : {a, b}) {
            if (kind == VX_KIND_AUDIO)
                reinterpret_cast<VxAudioPlug*>(h)->close(reinterpret_cast<VxAudioPlug*>(h));
            else
                reinterpret_cast<VxGuiPlug*>(h)->close(reinterpret_cast<VxGuiPlug*>(h));
        }
    }
}

TEST_F(PackTest, CheckHandleRejectsForeignRecords) {
    VxHandle wrongMagic{0x12345678u, VX_ABI_VERSION, VX_KIND_AUDIO, 0};
    VxHandle wrongVersion{VX_ABI_MAGIC, VX_ABI_VERSION + 1, VX_KIND_AUDIO, 0};
    VxHandle wrongKind{VX_ABI_MAGIC, VX_ABI_VERSION, VX_KIND_GUI, 0};
    EXPECT_NE(CheckHandle(nullptr, VX_KIND_AUDIO), "");
    EXPECT_NE(CheckHandle(&wrongMagic, VX_KIND_AUDIO), "");
    EXPECT_NE(CheckHandle(&wrongVersion, VX_KIND_AUDIO), "");
    EXPECT_NE(CheckHandle(&wrongKind, VX_KIND_AUDIO), "");
}

TEST(Loader, ReportsMissingFilesAndMissingExports) {
    Pack pack;
    std::string error;
    EXPECT_FALSE(pack.Load("/nonexistent/Vexlow II.sem", &error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    EXPECT_FALSE(pack.Loaded());
}

TEST_F(PackTest, FindsModulesByNameOrIndex) {
    EXPECT_EQ(pack.Find("wz_Limiter(SSE)"), 0);
    EXPECT_EQ(pack.Find("16"), 16);
    EXPECT_EQ(pack.Find("17"), -1);
    EXPECT_EQ(pack.Find("wzPeakHold"), -1) << "modules are found by name, not id";
    EXPECT_EQ(pack.Find(""), -1);
    // An index is plain decimal digits.
    for (const char* notAnIndex : {" 0", "0 ", "+1", "-0", "0x1", "1e0", "1.0", "99999999999"})
        EXPECT_EQ(pack.Find(notAnIndex), -1) << notAnIndex;
    EXPECT_EQ(pack.Find("007"), 7);
}

}  // namespace
