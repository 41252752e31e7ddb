#pragma once
// The screen window's part of a screen's element, read alike by every screen.
#include "PinzVqx.h"

class QSplitter;
class QWidget;
class TFormRUI;

namespace screens {

// The tab index, the bounds ("Left", "Top", "Width", "Height") and "Align" (a maximised window
// comes back maximised).
void ReadWindowPlace(TFormRUI& form, TXmlNode node);

// The tag list under the chart keeps the height read from the element, or the one the operator
// last dragged it to, whether it is shown or not: the splitter may round or squeeze what it lays
// out, and a hidden list has no height of its own.
void SetListHeight(QSplitter& splitter, QWidget& list, int height);
// The height to save: the one kept by SetListHeight, else the list's own.
int ListHeightOf(const QWidget& list);

}  // namespace screens
