// The built pack, loaded as a host loads it, for the GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/instance.h"
#include "hostkit/pack.h"

// The index at which the pack lists the module of this id; -1, and a failed
// test, when it lists none.
inline int32_t ModuleIndex(const hostkit::Pack& pack, const std::string& id) {
    for (const hostkit::ModuleInfo& m : pack.List())
        if (m.id == id) return m.index;
    ADD_FAILURE() << "the pack lists no module of the id \"" << id << "\"";
    return -1;
}

class PackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    }
    int32_t IndexOf(const std::string& id) const { return ModuleIndex(pack, id); }
    // Both halves of the module of this id, as the host makes them.
    std::unique_ptr<vexhost::Instance> MakeInstance(const std::string& id) {
        std::string error;
        const int32_t index = IndexOf(id);
        if (index < 0) return nullptr;
        std::unique_ptr<vexhost::Instance> instance =
            vexhost::Instance::Create(pack, index, &error);
        EXPECT_TRUE(instance) << error;
        return instance;
    }
    hostkit::Pack pack;
};
