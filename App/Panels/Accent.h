#pragma once

// The accent colour of the framework's own controls (selections, focus marks, check marks,
// slider fills) under a layout root: the palette's accent, its deep shade when pressed, and the
// text on it. Our own controls take the palette directly. Window thread.

#include "Platform/UI/Element.h"

void applyAccent(UI::Element* root);
