#pragma once
// The line of a QPX display unit: display entries composed into a text line and encoded into
// the display's own character codes, one byte per display position.
#include "DAQData.h"

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

struct TIOList;
struct TIONodeData;

namespace qpx {

inline constexpr int kPositions = 24;     // display positions of the largest unit
inline constexpr int kBufferSize = 1024;  // text and byte buffer of one cycle

enum TSegKind : int { skSeven = 0, skSixteen = 1, skUnit = 2 };
enum TEntryType : int { etIOSource = 0, etIOUnit = 1, etIOTagName = 2, etUser = 3, etDateTime = 4 };
enum TShapeLetter : int { slH, slI, slJ, slK, slN, slO, slT, slX, kShapeLetters };

struct TSegCell {
    int Kind = skSeven;
    int UnitCode = 0;
};
using TSegCells = TSegCell[kPositions];

// One tag taken into the format; the page's tag-link list owns them.
struct TLinkIOData2 {
    TIONodeData* Node = nullptr;
    int Reserved1 = 0;
    std::string Reserved2;
    int Reserved3 = 0, Reserved4 = 0;
    double Min = 999999999.0;
    double Max = -999999999.0;
    double Last = 0;
    int Reserved5 = 0;
    std::string Reserved6;
    bool Flag1 = false, Flag2 = false;
    int Reserved7 = -1;
    int Reserved8 = 0;
    int StateCopy = 0;

    explicit TLinkIOData2(TIONodeData* node);
    TIOList* IO() const;
};

// One display entry (a row of the format list).
struct TLinkUser {
    TLinkIOData2* Link = nullptr;  // none for user-text and date/time entries
    std::string UserText;
    int Type = etIOSource;
    int Offset = 0;
    int Width = 5;
    std::string CurrentText;  // last text composed for an IO Source entry
    uint32_t Color = 0;
    int Align = 1;  // 0 left, 1 right
    int TimeFormat = 0;
    TSegCell UnitCells[kPositions];

    TLinkUser();
};

// What composition and encoding read of the format editor. The write loop composes under Lock;
// the editor changes entries and cells under it.
struct TQPXFormat {
    std::vector<TLinkUser*> Entries;  // owned by the editor
    TSegCell Cells[kPositions];
    int Shapes[kShapeLetters] = {};
    int Digit = 10;
    int ShowMode = 0;   // 0 normal, 1 switching
    int PageIndex = 0;  // switching mode: the entry shown
    mutable std::recursive_mutex Lock;
};

// New sample records of one IO Source entry's reader.
class ITagReader {
public:
    virtual ~ITagReader() = default;
    // The number of new records since the last call; the last of them in last.
    virtual int NewRecords(int reader, TDAQData& last) = 0;
};

// The clock text of a date/time format (0 to 13) at t.
std::string GetTimeText(int format, const std::tm& t);
std::string GetTimeText(int format);
// Sample text and display width of a date/time format.
const char* TimeSample(int format);
int TimeWidth(int format);
inline constexpr int kTimeFormats = 14;

// The name of the first list item of the tag whose value is value, "" when there is none.
std::string GetListText(const TIOList* io, int value);

// The display positions a text needs: every character but isolated dots.
int DisplayWidth(const std::string& text);

// Composes the format's entries into text (kBufferSize characters, blanks where nothing was
// placed), adds the isolated dots to dotCount and answers the composed line.
std::string GetQPXText(TQPXFormat& format, ITagReader* reader, std::string& text, int& dotCount);

// Code of one character at a position of kind segKind.
int CharCode(char c, int segKind, const int* shapes);
// Writes D + (D mod 2) bytes of text into bytes (kBufferSize, preset 0x3F) and answers the count.
int EncodeDisplay(int digit, const std::string& text, int dotCount, const TSegCell* cells, const int* shapes,
                  uint8_t* bytes);

// The cells of the line: the global cells in normal mode; in switching mode the unit cells of the
// page's entry with the global kinds copied in (the global cells when there is no such entry).
void GetUnitCells(TQPXFormat& format, TSegCell* cells);

}  // namespace qpx
