#pragma once
// Screen readers name a control by its accessible name: here, by the caption the user sees.
class QWidget;

namespace tramsel::app {

// Gives every button, check box and group box its caption as accessible name, and every edit,
// list and selector the caption of its label: the label on its left in the same row, else
// the label directly above it, else the title of its group box. A control stacked directly
// below a named one of the same width (the directory list below the drive selector) shares
// its name. Controls that already have a name keep it; labels are read by their text anyway.
void NameControlsByCaption(QWidget* window);

// The main window and the preview are frames to a screen reader, not fillers: plain widgets
// made windows, which Qt would announce as fillers. Installed once for the program.
void AnnounceWindowsAsFrames();

}  // namespace tramsel::app
