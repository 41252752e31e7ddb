#include "ScriptRecords.h"

#include "ScriptFile.h"

#include <cstdlib>

namespace luarun {

std::chrono::milliseconds TimeLimitOfProcess()
{
    const char* v = std::getenv("VQX_SCRIPT_TIME_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    return std::chrono::milliseconds(ms >= 10 && ms <= 60000 ? ms : kDefaultTimeLimitMs);
}

void HandOutRead(TLuaRunner& to, const TRead& r, int length, const uint8_t* data)
{
    // Registers are two bytes from the offset's on; a coil or input-bit parameter gets its own
    // bit alone, as a one-bit read would answer it. Offsets are below a read's register limit: no sum here wraps.
    if (!data || length <= 0)
        return;
    for (const TParamAt& p : r.Params) {
        int at = p.Position;
        if (r.Fc >= 3) {
            const int skip = p.Offset * 2;
            if (skip < length)
                to.OnReadResult(length - skip, data + skip, &at, false);
        } else if (p.Offset / 8 < length) {
            const uint8_t bit = (data[p.Offset / 8] >> (p.Offset % 8)) & 1;
            to.OnReadResult(1, &bit, &at, false);
        }
    }
}

bool ReadScriptFile(const std::string& path, std::string& out, std::string& why)
{
    return vqx::ReadScriptFileBounded(path, out, why);
}

}  // namespace luarun
