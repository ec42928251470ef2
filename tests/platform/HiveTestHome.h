#pragma once
// A fresh, empty XDG_CONFIG_HOME for every test, below the one ctest gives the test
// executable, and helpers to look at the hive file the code under test wrote.

#include "platform/HiveFormat.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class HiveTestHome : public ::testing::Test {
protected:
    void SetUp() override {
        FConfigHome.emplace("hive");
        FHome = FConfigHome->Path().string();
    }

    // Removes the home even where a test took the write permission from it.
    void TearDown() override { FConfigHome.reset(); }

    const std::string& Home() const { return FHome; }
    std::string Folder() const { return FHome + "/tiravel"; }
    std::string HivePath() const { return Folder() + "/HKEY_CURRENT_USER.reg"; }

    void WriteHive(const std::string& text) const {
        std::filesystem::create_directories(Folder());
        std::ofstream(HivePath(), std::ios::binary) << text;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string HiveText() const { return ReadFile(HivePath()); }

    bool HiveExists() const { return std::filesystem::exists(HivePath()); }

    // The hive as the file holds it now; fails the test when it does not parse.
    hive::Hive ParsedHive() const {
        auto parsed = hive::ParseHive(HiveText());
        EXPECT_TRUE(parsed.has_value()) << HiveText();
        return parsed ? *parsed : hive::Hive();
    }

    // Identifies the file as it is now: a change replaces the file, so the identity
    // changes with every write.
    struct Identity {
        ino_t inode = 0;
        std::string text;
        bool operator==(const Identity&) const = default;
    };
    Identity HiveIdentity() const {
        struct stat st {};
        if (stat(HivePath().c_str(), &st) != 0)
            return {};
        return {st.st_ino, HiveText()};
    }

    // Files of the folder whose names begin with the hive's name and then suffix.
    std::vector<std::string> FilesBeside(const std::string& suffix) const {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored)) {
            const std::string name = entry.path().filename();
            if (name.starts_with("HKEY_CURRENT_USER.reg" + suffix))
                found.push_back(entry.path());
        }
        return found;
    }

    // Makes the existing hive impossible to replace while it stays readable. Tests may
    // run as root, for whom permission bits do not count; then the lock file beside the
    // hive is made a folder, which no one can open for writing.
    void MakeHiveUnwritable() const {
        std::filesystem::create_directories(Folder());
        if (geteuid() == 0) {
            std::filesystem::remove(HivePath() + ".lock");
            std::filesystem::create_directory(HivePath() + ".lock");
        } else {
            chmod(HivePath().c_str(), 0400);
            chmod(Folder().c_str(), 0500);
        }
    }

    // A configuration folder that cannot exist: its parent is a regular file. This
    // holds for root as well.
    void PointConfigBelowAFile() const {
        const std::string file = FHome + "/plain-file";
        std::ofstream(file) << "not a folder";
        setenv("XDG_CONFIG_HOME", (file + "/config").c_str(), 1);
    }

private:
    std::optional<TestConfigHome> FConfigHome;
    std::string FHome;
};
