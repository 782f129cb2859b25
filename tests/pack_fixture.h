// The built pack, loaded as a host loads it, for the GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host.h"
#include "loader.h"

class PackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    }
    // Both halves of module `index`, as the host makes them.
    std::unique_ptr<vexhost::Instance> MakeInstance(int32_t index) {
        std::string error;
        std::unique_ptr<vexhost::Instance> instance =
            vexhost::Instance::Create(pack, index, &error);
        EXPECT_TRUE(instance) << error;
        return instance;
    }
    vexhost::Pack pack;
};
