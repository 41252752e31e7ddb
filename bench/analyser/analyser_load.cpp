// How fast the analyser opens a large data file: a file of 32 channels (about 100 MB) is read by
// the analyser's data-file reader and by a plain sequential read of the same bytes; both rates
// and their ratio are printed. Both runs see the file in the page cache after the first pass.
//   analyser_load [--mb=100] [--dir=/tmp] [--runs=3]
#include "AnalyserData.h"
#include "DataFile.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// The file is made by the data-file writer every logging unit uses, so the bench reads the
// layout the program writes.
bool WriteFile(const std::string& path, long long targetBytes, int channels)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    TDataFileDevice sink(&file);
    TDataFileWriter writer(&sink);
    writer.WriteHeader({}, 46000);
    const long long perChannel = (targetBytes - static_cast<long long>(sizeof(TDataFileHeader))) / channels;
    const int samples = int((perChannel - static_cast<long long>(sizeof(TDataFileChannel))) /
                            static_cast<long long>(sizeof(TDAQData)));
    std::vector<TDAQData> block(static_cast<size_t>(samples));
    for (int c = 0; c < channels; ++c) {
        TIOList io;
        io.TagName = "CH" + std::to_string(c);
        TLogChannelInfo info;
        info.TypeId = 9;
        info.UnitAddress = 1;
        info.IO = &io;
        writer.WriteChannel(info, samples);
        for (int i = 0; i < samples; ++i) {
            block[size_t(i)].Time = 46000 + i / 86400.0;
            block[size_t(i)].Value = c * 1000 + i % 1000;
            block[size_t(i)].Decimals = 1;
        }
        writer.WriteSamples(block.data(), samples);
    }
    file.close();
    return writer.Ok() && file.error() == QFileDevice::NoError;
}

double PlainRead(const std::string& path, long long& bytes)
{
    const auto t0 = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<char> buf(1 << 20);
    bytes = 0;
    volatile unsigned sum = 0;
    for (size_t n; f && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
        bytes += static_cast<long long>(n);
        sum = sum + unsigned(buf[n - 1]);
    }
    if (f)
        std::fclose(f);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same bytes read into one fresh buffer of the file's size, as a loader that keeps them must.
double PlainReadIntoMemory(const std::string& path)
{
    const auto t0 = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::unique_ptr<char[]> all(new char[size_t(size)]);
    const size_t n = std::fread(all.get(), 1, size_t(size), f);
    std::fclose(f);
    volatile char last = n ? all[n - 1] : 0;
    (void)last;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    long long mb = 100;
    int runs = 3;
    std::string dir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mb=", 5) == 0)
            mb = std::atoll(argv[i] + 5);
        else if (std::strncmp(argv[i], "--dir=", 6) == 0)
            dir = argv[i] + 6;
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
    }
    const std::string path = dir + "/analyser_load_" + std::to_string(getpid()) + ".ddf";
    if (!WriteFile(path, mb * 1000000, 32)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    double plainBest = 1e30, memoryBest = 1e30, loadBest = 1e30;
    long long bytes = 0;
    size_t channels = 0;
    for (int r = 0; r < runs; ++r) {
        plainBest = std::min(plainBest, PlainRead(path, bytes));
        memoryBest = std::min(memoryBest, PlainReadIntoMemory(path));
        const auto t0 = Clock::now();
        std::unique_ptr<vqx::analyser::TChData_List> file;
        std::string error;
        if (!vqx::analyser::ReadDDFFile(path, file, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            unlink(path.c_str());
            return 1;
        }
        loadBest = std::min(loadBest, std::chrono::duration<double>(Clock::now() - t0).count());
        channels = file->Channels.size();
    }
    unlink(path.c_str());
    const double size = double(bytes) / 1e6;
    std::printf("file: %.1f MB, %zu channels\n", size, channels);
    std::printf("plain sequential read: %.0f MB/s\n", size / plainBest);
    std::printf("plain read into one buffer of the file's size: %.0f MB/s\n", size / memoryBest);
    std::printf("analyser data-file load: %.0f MB/s\n", size / loadBest);
    std::printf("ratio load / plain read: %.2f\n", plainBest / loadBest);
    std::printf("ratio load / read into memory: %.2f\n", memoryBest / loadBest);
    return 0;
}
