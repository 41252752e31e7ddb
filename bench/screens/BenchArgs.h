#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace screenbench {

// What both screen benchmarks take: --seconds=, --tags= and --interval= (ms between samples).
struct TArgs {
    int Seconds;
    int Tags;
    int Interval;
};

inline TArgs ReadArgs(int argc, char** argv, TArgs args)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            args.Seconds = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--tags=", 7) == 0)
            args.Tags = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--interval=", 11) == 0)
            args.Interval = std::max(1, std::atoi(argv[i] + 11));
    }
    return args;
}

}  // namespace screenbench
