// A reader in a process of its own: opens the maps named on its command line through
// TReadMapFile and prints the last record of each tag as "tag=value/decimals;" (sorted by tag),
// once <count> tags (every tag without -n) have given at least one record or after 30 seconds
// (a bound for a loaded machine).
//   readmap_probe [-n <count>] <tag> <map name> [<tag> <map name> ...]
#include "ClsReadMapFile.h"
#include "IOList.h"

#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<TIOList> ios;
    int first = 1;
    size_t wanted = 0;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        wanted = size_t(std::atoi(argv[2]));
        first = 3;
    }
    for (int i = first; i + 1 < argc; i += 2) {
        TIOList io;
        io.TagName = argv[i];
        io.MapName = argv[i + 1];
        ios.push_back(io);
    }
    vqx::TReadMapFile rm;
    for (TIOList& io : ios)
        rm.Add(&io);
    if (rm.Open() != int(ios.size())) {
        std::printf("open failed\n");
        return 1;
    }
    if (wanted == 0 || wanted > ios.size())
        wanted = ios.size();
    std::map<std::string, std::string> last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (last.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < rm.Count(); ++i) {
            int n = 0;
            const uint8_t* p = rm.GetData(i, n);
            for (int at = DaqBatchSkip(n); p && at + 31 <= n; at += 31) {
                TDAQData d;
                std::memcpy(&d, p + at, 31);
                char text[64];
                std::snprintf(text, sizeof text, "%.12g/%d%s", double(d.Value), int(d.Decimals), d.Valid ? "" : "!");
                last[ios[size_t(i)].TagName] = text;
            }
        }
        usleep(10000);
    }
    for (const auto& [tag, value] : last)
        std::printf("%s=%s;", tag.c_str(), value.c_str());
    std::printf("\n");
    return 0;
}
