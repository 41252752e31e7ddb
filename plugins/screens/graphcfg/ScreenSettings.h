#pragma once
// Settings of a graph screen as its project element keeps them: one child element per key whose
// text is the value. Reals are written with "." and read with "." or ",".
#include "IONodeData.h"
#include "PinzVqx.h"

class QLineEdit;

#include <QRect>

#include <initializer_list>

#include <string>

namespace screens {

// The integer text of child name, or def when it is missing or no integer.
int IntOr(TXmlNode node, const char* name, int def);
// The integer of child name when it lies in lo..hi; otherwise def, the miss traced at level 2
// under place.
int IntInRange(TXmlNode node, const char* name, int lo, int hi, int def, const char* place, const char* file);
// A real number from "." or "," notation, the whole text; false when it is none.
bool ParseReal(const std::string& text, double& value);
// The first of fields whose text ParseReal takes for no number; null when every one holds one.
QLineEdit* FirstNonNumber(std::initializer_list<QLineEdit*> fields);
// Puts the focus, text selected, on the first of fields that holds no number, for the operator
// to correct; false when every one holds one.
bool FocusFirstNonNumber(std::initializer_list<QLineEdit*> fields);
// Reads child name into value when it holds a number; otherwise value is kept, the miss is
// traced at level 2 under place and false is answered.
bool ReadReal(TXmlNode node, const char* name, double& value, const char* place, const char* file);
// Fixed-point text with digits decimals, "." as separator, rounded the way a ten-digit decimal
// rendering rounds (NumberText): 12.345 gives "12.35", not the "12.34" of its binary value.
std::string FixedText(double v, int digits);

// The keys every graph screen's element begins with: caption, alignment (2 when maximised), size
// and place, tag, and the list's height and visibility.
void WriteWindowKeys(TXmlNode node, const std::string& caption, int align, const QRect& rect, int tag, int listHeight,
                     bool listShown);

// Appends a "DAQ" entry to list naming rec's tag (Vendor, Name, Address, IO); the screen adds
// its own keys after these.
TXmlNode AppendTagEntry(TXmlNode list, const TIONodeData* rec);
// The tag a "DAQ" entry names: the first of the DAQ list's first two groups with that
// description, IO index and address; null when it is no longer there.
TIONodeData* FindTagOfEntry(const IDAQTree* tree, TXmlNode daq);

}  // namespace screens
