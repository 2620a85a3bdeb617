// The engine tests' common fixture (GoogleTest, so for the unit tests only):
// a fresh fake OS per test, its folder named after the suite and the test,
// with the folders C:\SRC and D:\DEST, and at the end no heap block and no
// file left behind by the engine; what the engine wrote into D:\DEST is read
// back through Out.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/host_os.h"
#include "tests/support/engine.h"
#include "unzip/job.h"

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        FreshEngineRoot(std::string(test->test_suite_name()) + "_" + test->name());
        HostMakeDir("C:\\SRC");
        HostMakeDir("D:\\DEST");
    }
    void TearDown() override {
        ResetExtractEngine();
        EXPECT_EQ(HostOs.liveBlocks, 0) << "blocks left allocated";
        EXPECT_EQ(HostOs.openFiles, 0) << "files left open";
    }
    // The bytes of D:\DEST\NAME, or "<missing>".
    static std::string Out(const std::string& name) {
        std::string bytes;
        if (!HostReadFile(("D:\\DEST\\" + name).c_str(), &bytes)) return "<missing>";
        return bytes;
    }
    // D:\DEST empty again.
    static void ClearDest() {
        const std::string posix = HostPosixPath("D:\\DEST");
        std::filesystem::remove_all(posix);
        std::filesystem::create_directories(posix);
    }
};
