#pragma once
// The small pictures of the glyph buttons, drawn so that they look the same everywhere.
#include <QIcon>

namespace tramsel::app {
QIcon CheckGlyph();  // green check mark
QIcon HelpGlyph();   // question mark of the help kind
QIcon AbortGlyph();  // red cross of the abort kind
}  // namespace tramsel::app
