#pragma once
// DIALOG and DIALOGEX resources as the standard DLGTEMPLATE / DLGTEMPLATEEX bytes.
#include <vector>

#include <innkeep/dialog_template.h>

namespace innkeep::rc {

std::vector<BYTE> encode_dialog(const dialog_template& dialog);

}  // namespace innkeep::rc
