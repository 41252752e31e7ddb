// Records per second through one sample map: a writer process adds records as fast as it can,
// a reader in this process takes them as they come. Counts what arrives and what the ring
// dropped (it passes at most 66 records between two reads).
//   sample_map [--records=N]
#include "ClsDaqMM.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    long records = 2000000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0)
            records = std::atol(argv[i] + 10);
    const std::string name = "bench" + std::to_string(getpid());
    TSharedMem creator;
    TDAQMapHeader header;
    std::memset(&header, 0, sizeof header);
    vqx::CopyToField(header.MapName, name);
    header.TypeId = 9;
    header.RingSize = kDaqMapRingSize;
    if (!creator.MakeMapFile(header)) {
        std::fprintf(stderr, "no map\n");
        return 1;
    }
    TClsDaqMM reader;
    if (!reader.SetOpenMemory(true, name))
        return 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        TClsDaqMM writer;
        if (!writer.SetOpenMemory(true, name))
            _exit(1);
        TDAQData d;
        for (long i = 0; i < records; ++i) {
            d.Value = double(i);
            writer.WriteData(sizeof d, &d);
        }
        _exit(0);
    }
    long received = 0, reads = 0;
    bool done = false;
    for (;;) {
        int n = 0;
        reader.GetData(n);
        ++reads;
        received += (n - DaqBatchSkip(n)) / int(sizeof(TDAQData));
        if (done && n == 0)
            break;
        if (!done && waitpid(pid, nullptr, WNOHANG) == pid)
            done = true;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sample map, one writer process, one reader: %ld records in %.2f s\n", records, s);
    std::printf("  written %.0f records/s, received %ld (%.0f/s), lost %ld (%.1f%%), %ld reads\n", records / s,
                received, received / s, records - received, 100.0 * double(records - received) / double(records),
                reads);
    return 0;
}
