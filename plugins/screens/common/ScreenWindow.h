#pragma once
// The screen window's part of a screen's element, read alike by every screen.
#include "PinzVqx.h"

class TFormRUI;

namespace screens {

// The tab index, the bounds ("Left", "Top", "Width", "Height") and "Align" (a maximised window
// comes back maximised).
void ReadWindowPlace(TFormRUI& form, TXmlNode node);

}  // namespace screens
