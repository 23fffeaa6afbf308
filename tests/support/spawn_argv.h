#pragma once

// The argument vector posix_spawn takes: the program, then its arguments, then a null. The
// strings live as long as the object.

#include <string>
#include <vector>

class SpawnArgv {
public:
    SpawnArgv(const std::string& exe, const std::vector<std::string>& args) : strings_{exe}
    {
        strings_.insert(strings_.end(), args.begin(), args.end());
        for (std::string& s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};
