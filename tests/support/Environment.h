#pragma once
// One environment variable set (or, with nullptr, unset) for as long as this lives; the
// old value is put back when it goes.

#include <cstdlib>
#include <optional>
#include <string>

class Environment {
public:
    Environment(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        Set(value);
    }
    ~Environment() { Set(FOld ? FOld->c_str() : nullptr); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    void Set(const char* value) {
        if (value)
            setenv(FName, value, 1);
        else
            unsetenv(FName);
    }
    const char* FName;
    std::optional<std::string> FOld;
};
