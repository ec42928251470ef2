#pragma once
// Temporary folders for tests: each one is new, empty and unique (also across test
// executables that run at the same time), and is removed with everything in it when
// its owner goes.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>

class TestFolder {
public:
    // Makes <parent>/<prefix>-XXXXXX; the prefix tells whose folder a leftover was.
    explicit TestFolder(
        std::string_view prefix = "tiravel-test",
        const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder in " + parent.string());
        FPath = pattern;
    }
    ~TestFolder() { Remove(); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string File(std::string_view name) const { return (FPath / name).string(); }

private:
    // A test may have taken the write permission from a folder to make writes fail;
    // without it back nothing inside could be removed. Links are not followed, so
    // nothing outside the folder is touched.
    void Remove() const {
        std::error_code ignored;
        chmod(FPath.c_str(), 0700);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(FPath, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                chmod(entry.path().c_str(), 0700);
        std::filesystem::remove_all(FPath, ignored);
    }

    std::filesystem::path FPath;
};

// A fresh, empty XDG_CONFIG_HOME for one test, made below the one in effect (ctest
// gives every test executable its own) or below the temporary folder when none is set.
// The previous value is put back when this goes.
class TestConfigHome {
public:
    explicit TestConfigHome(std::string_view prefix)
        : FPrevious(CurrentConfigHome()), FFolder(prefix, Parent(FPrevious)) {
        setenv("XDG_CONFIG_HOME", FFolder.Path().c_str(), 1);
    }
    ~TestConfigHome() {
        if (FPrevious)
            setenv("XDG_CONFIG_HOME", FPrevious->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    TestConfigHome(const TestConfigHome&) = delete;
    TestConfigHome& operator=(const TestConfigHome&) = delete;

    const std::filesystem::path& Path() const { return FFolder.Path(); }

private:
    static std::optional<std::string> CurrentConfigHome() {
        const char* home = std::getenv("XDG_CONFIG_HOME");
        if (home && *home)
            return home;
        return std::nullopt;
    }
    static std::filesystem::path Parent(const std::optional<std::string>& configHome) {
        if (!configHome)
            return std::filesystem::temp_directory_path();
        std::filesystem::create_directories(*configHome);
        return *configHome;
    }

    std::optional<std::string> FPrevious;
    TestFolder FFolder;
};
