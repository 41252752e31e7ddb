// A reader in a process of its own: opens the maps named on its command line through
// TReadMapFile and prints the last record of each tag as "tag=value/decimals;" (sorted by tag),
// once every tag has given at least one record or after about five seconds.
//   readmap_probe <tag> <map name> [<tag> <map name> ...]
#include "ClsReadMapFile.h"
#include "IOList.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<TIOList> ios;
    for (int i = 1; i + 1 < argc; i += 2) {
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
    std::map<std::string, std::string> last;
    for (int round = 0; round < 500 && last.size() < ios.size(); ++round) {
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
