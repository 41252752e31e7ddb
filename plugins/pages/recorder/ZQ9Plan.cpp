/*
 * Turns image data into ordered lists of register writes; nothing is sent here. Where a position
 * word is needed it goes first, and large images are cut by Chunks into writes at consecutive
 * registers. TZQ9Sequence takes such a list and sends its entries in order.
 */
#include "ZQ9Plan.h"

#include <algorithm>

namespace recorder {

namespace {

std::vector<uint8_t> Word(int value)
{
    return {uint8_t((value >> 8) & 0xFF), uint8_t(value & 0xFF)};
}

// Two bytes fill one register, so the register advances by half the byte offset: 250 bytes from
// 6300 become 100 at 6300, 100 at 6350 and 50 at 6400. Empty input adds no write.
void Chunks(std::vector<TZQ9Write>& plan, int firstRegister, const std::vector<uint8_t>& bytes)
{
    for (size_t offset = 0; offset < bytes.size(); offset += kZQ9Chunk) {
        const size_t length = std::min<size_t>(kZQ9Chunk, bytes.size() - offset);
        plan.push_back({firstRegister + int(offset / 2),
                        std::vector<uint8_t>(bytes.begin() + long(offset), bytes.begin() + long(offset + length))});
    }
}

}  // namespace

std::vector<TZQ9Write> ZQ9UnitDownload(int position, const std::vector<uint8_t>& small,
                                       const std::vector<uint8_t>& middle, const std::vector<uint8_t>& big)
{
    std::vector<TZQ9Write> plan{{ZQ9_REG_IMAGE_MODE, Word(position)},
                                {ZQ9_REG_SMALL_UNIT, small},
                                {ZQ9_REG_MIDDLE_UNIT, middle}};
    Chunks(plan, ZQ9_REG_UNIT_IMAGE, big);
    return plan;
}

std::vector<TZQ9Write> ZQ9BootDownload(const std::vector<uint8_t>& boot)
{
    std::vector<TZQ9Write> plan;
    Chunks(plan, ZQ9_REG_LOGO, boot);
    return plan;
}

std::vector<TZQ9Write> ZQ9UnitDelete(int position, uint16_t trigger)
{
    return {{ZQ9_REG_IMAGE_MODE, Word(position)}, {ZQ9_REG_IMAGE_TRIGGER, Word(trigger)}};
}

std::vector<TZQ9Write> ZQ9BootDelete(uint16_t trigger)
{
    return {{ZQ9_REG_LOGO_TRIGGER, Word(trigger)}};
}

}  // namespace recorder
