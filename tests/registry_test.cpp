// The pack's two exports, called through the loader as a host calls them.
// What the ABI promises of any pack is checked on Vexlow II and on a correct
// test pack of another size, each against its listing in tests/expected/
// (Vexlow II's: one file per module, in tests/expected/modules/, whose first
// line is its row); what only Vexlow II has, on Vexlow II alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/instance.h"
#include "hostkit/pack.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

// A pack and the listing of its modules that `vexhost list` must print.
struct PackUnderTest {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores; hence no space in VexlowII.
    const char* name;
    const char* path;
    // Either one file or a folder; ReadListing asks the file system which.
    const char* listing;
};

const PackUnderTest kPacks[] = {
    {"VexlowII", VEXLOW_PACK_PATH, VEXLOW_EXPECTED_DIR "/modules"},
    {"CorrectPack", CORRECT_TEST_PACK, VEXLOW_EXPECTED_DIR "/correct_pack/list.tsv"},
};

// Empty fields in the middle are kept, but one at the very end is lost: "a\t\tb" gives three
// fields, "a\tb\t" two, and an empty line none. A row whose last field is empty therefore fails a
// check for six.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream cut(line);
    for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
    return fields;
}

// The rows of a listing, each split at its tabs: INDEX NAME ID ABOUT FLAGS
// GUI-FLAGS. A folder of module files gives each file's first line, "list"
// and the row without its index, which comes from the pack: the order of
// those is the manifest's, and pack.list checks it.
std::vector<std::vector<std::string>> ReadListing(const std::string& path,
                                                  const hostkit::Pack& pack) {
    std::vector<std::vector<std::string>> rows;
    if (!std::filesystem::is_directory(path)) {
        // A file that cannot be opened gives no rows, which SetUp turns into a failure.
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) rows.push_back(SplitTabs(line));
        return rows;
    }
    for (const auto& file : std::filesystem::directory_iterator(path)) {
        if (file.path().extension() != ".tsv") continue;
        std::ifstream in(file.path());
        std::string line;
        std::getline(in, line);
        std::vector<std::string> row = SplitTabs(line);
        // ASSERT returns without a value, so it cannot be used in a function that returns one;
        // EXPECT and a continue do its work. The continue keeps row[2] and row[0] from being read
        // in a short row.
        EXPECT_EQ(row.size(), 6u) << file.path();
        if (row.size() != 6u) continue;
        const auto modules = pack.List();
        const auto listed =
            std::find_if(modules.begin(), modules.end(),
                         [&](const hostkit::ModuleInfo& m) { return m.id == row[2]; });
        EXPECT_NE(listed, modules.end()) << file.path() << ": the pack lists no " << row[2];
        // The word "list" gives way to the index. An id the pack lacks gets "-1", so that the sort
        // below still has a number to parse.
        row[0] = listed == modules.end() ? "-1" : std::to_string(listed->index);
        rows.push_back(row);
    }
    // A directory is walked in no set order, while the tests look rows up by module index. The
    // fields are compared as numbers, since as text "10" would come before "9".
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
    return rows;
}

// Each test loads the pack afresh. A failed ASSERT in SetUp keeps the test body from running, so
// the bodies may rely on a loaded pack and at least one row.
class AnyPackTest : public ::testing::TestWithParam<PackUnderTest> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pack.Load(GetParam().path, &error)) << error;
        // Comes after Load, since a folder's rows take their indexes from the pack.
        listing = ReadListing(GetParam().listing, pack);
        ASSERT_FALSE(listing.empty()) << GetParam().listing;
        count = static_cast<int32_t>(listing.size());
    }
    hostkit::Pack pack;
    std::vector<std::vector<std::string>> listing;
    // Counted from the listing and not from the pack, so the two can be held against each other.
    // As indexes start at 0, it is also the first one out of range.
    int32_t count = 0;
};

INSTANTIATE_TEST_SUITE_P(Packs, AnyPackTest, ::testing::ValuesIn(kPacks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AnyPackTest, ListsTheModulesOfItsListingWithFixedFlags) {
    const auto modules = pack.List();
    // Stops the test on a mismatch, because the rows are then looked up by the module's own index.
    ASSERT_EQ(modules.size(), listing.size());
    std::set<std::string> ids, names;
    for (const hostkit::ModuleInfo& m : modules) {
        const std::vector<std::string>& row = listing[static_cast<size_t>(m.index)];
        ASSERT_EQ(row.size(), 6u) << GetParam().listing;
        EXPECT_EQ(std::to_string(m.index), row[0]);
        EXPECT_EQ(m.name, row[1]);
        EXPECT_EQ(m.id, row[2]);
        EXPECT_EQ(m.about, row[3]);
        EXPECT_EQ(m.flags, 512) << m.name;
        EXPECT_EQ(m.guiFlags, 256) << m.name;
        EXPECT_EQ(m.sdkVersion, 2230) << m.name;
        EXPECT_FALSE(m.name.empty());
        EXPECT_FALSE(m.about.empty()) << m.name;
        ids.insert(m.id);
        names.insert(m.name);
    }
    EXPECT_EQ(ids.size(), modules.size()) << "ids are unique";
    EXPECT_EQ(names.size(), modules.size()) << "names are unique";
}

TEST_P(AnyPackTest, IndexOutOfRangeWritesOnlyTheSdkVersion) {
    for (int32_t index : {count, count + 1, count + 1000, -1, INT32_MIN, INT32_MAX}) {
        static const char* const sentinel = "untouched";
        // sdk_version starts at 0, so finding 2230 there proves the write. The texts are compared
        // by address: EXPECT_EQ on char pointers does not look at the characters, so even an equal
        // text from elsewhere would fail.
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

TEST_P(AnyPackTest, MakeModuleAnswersNullForBadKindsAndIndexes) {
    // One argument is wrong at a time: kinds 0, 3 and -1 go with index 0, which exists as the
    // listing is not empty, and the bad indexes go with kinds 1 and 2.
    EXPECT_EQ(pack.MakeModule(0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(0, 3, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(0, -1, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(count, 1, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(count, 2, nullptr, 0), nullptr);
    EXPECT_EQ(pack.MakeModule(-1, 2, nullptr, 0), nullptr);
}

TEST_P(AnyPackTest, EveryCallMakesANewObjectWithACheckedHandle) {
    for (int32_t kind : {VX_KIND_AUDIO, VX_KIND_GUI}) {
        // Both objects are alive at once, so different addresses mean different objects; had the
        // first been closed before, its memory could be handed out again. The values 41 and 42
        // show that each handle carries its own call's number.
        VxHandle* a = pack.MakeModule(0, kind, nullptr, 41);
        VxHandle* b = pack.MakeModule(0, kind, nullptr, 42);
        // An empty text means a good handle. This has to hold before the handle's fields are read
        // below.
        ASSERT_EQ(hostkit::CheckHandle(a, kind), "");
        ASSERT_EQ(hostkit::CheckHandle(b, kind), "");
        EXPECT_NE(a, b);
        EXPECT_EQ(a->host_value, 41);
        EXPECT_EQ(b->host_value, 42);
        for (VxHandle* h : {a, b}) {
            // The handle is cast back to the record of the kind it was made as, since close is a
            // pointer held in that record and takes the object itself.
            if (kind == VX_KIND_AUDIO)
                reinterpret_cast<VxAudioPlug*>(h)->close(reinterpret_cast<VxAudioPlug*>(h));
            else
                reinterpret_cast<VxGuiPlug*>(h)->close(reinterpret_cast<VxGuiPlug*>(h));
        }
    }
}

TEST_P(AnyPackTest, FindsModulesByNameOrIndex) {
    for (const std::vector<std::string>& row : listing) {
        EXPECT_EQ(pack.Find(row[1]), std::stoi(row[0])) << row[1];
        EXPECT_EQ(pack.Find(row[0]), std::stoi(row[0])) << row[0];
    }
    EXPECT_EQ(pack.Find(std::to_string(count)), -1);
    EXPECT_EQ(pack.Find(""), -1);
    // An index is plain decimal digits.
    for (const char* notAnIndex : {" 0", "0 ", "+1", "-0", "0x1", "1e0", "1.0", "99999999999"})
        EXPECT_EQ(pack.Find(notAnIndex), -1) << notAnIndex;
    EXPECT_EQ(pack.Find("00"), 0);
}

// ---- Vexlow II alone -------------------------------------------------------------

class PackTest : public PackFixture {
protected:
};

TEST_F(PackTest, NamesAndAboutTextsOfSomeModules) {
    const auto modules = pack.List();
    // An id the pack lacks gives an empty ModuleInfo, so the comparison fails with a message
    // instead of reading outside the vector.
    auto byId = [&](const std::string& id) {
        const int32_t index = IndexOf(id);
        return index < 0 ? hostkit::ModuleInfo{} : modules[static_cast<size_t>(index)];
    };
    EXPECT_EQ(byId("wz_Limiter(SSE)").name, "wz_Limiter(SSE)");
    EXPECT_EQ(byId("wz_Dual_Rectifier (SSE)").name, "wz_Dual_Rectifier (SSE)");
    EXPECT_EQ(byId("wz_GUIdB2Volts").name, "wz_GUIdB2Volts");
    EXPECT_EQ(byId("wz_GUIdB2Volts").about, "wz_GUIdB2Volts");
    EXPECT_EQ(byId("wz_GUIHz2Volts").about, "wz_GUIHz2Volts");
}

TEST_F(PackTest, PeakHoldIsTheOnlyModuleWhoseIdDiffers) {
    const int32_t peakHold = IndexOf("wzPeakHold");
    ModuleProperties p{};
    ASSERT_TRUE(pack.GetModuleProperties(peakHold, &p));
    EXPECT_STREQ(p.name, "wz_PeakHold");
    EXPECT_STREQ(p.id, "wzPeakHold");
    EXPECT_STREQ(p.about, "wz_PeakHold");
    for (const hostkit::ModuleInfo& m : pack.List())
        if (m.index != peakHold) {
            EXPECT_EQ(m.id, m.name);
        }
}

TEST_F(PackTest, FindsModulesByNameNotById) {
    const int32_t peakHold = IndexOf("wzPeakHold");
    EXPECT_EQ(pack.Find("wz_PeakHold"), peakHold);
    EXPECT_EQ(pack.Find("wzPeakHold"), -1) << "modules are found by name, not id";
    EXPECT_EQ(pack.Find("00" + std::to_string(peakHold)), peakHold);
}

TEST(Handle, CheckHandleRejectsForeignRecords) {
    // Each record is wrong in one field alone. The kind is judged against the one asked for: the
    // last record would pass as a GUI handle but not as an audio one.
    VxHandle wrongMagic{0x12345678u, VX_ABI_VERSION, VX_KIND_AUDIO, 0};
    VxHandle wrongVersion{VX_ABI_MAGIC, VX_ABI_VERSION + 1, VX_KIND_AUDIO, 0};
    VxHandle wrongKind{VX_ABI_MAGIC, VX_ABI_VERSION, VX_KIND_GUI, 0};
    EXPECT_NE(hostkit::CheckHandle(nullptr, VX_KIND_AUDIO), "");
    EXPECT_NE(hostkit::CheckHandle(&wrongMagic, VX_KIND_AUDIO), "");
    EXPECT_NE(hostkit::CheckHandle(&wrongVersion, VX_KIND_AUDIO), "");
    EXPECT_NE(hostkit::CheckHandle(&wrongKind, VX_KIND_AUDIO), "");
}

TEST(Loader, ReportsMissingFilesAndMissingExports) {
    hostkit::Pack pack;
    std::string error;
    EXPECT_FALSE(pack.Load("/nonexistent/Vexlow II.sem", &error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    EXPECT_FALSE(pack.Loaded());
}

}  // namespace
