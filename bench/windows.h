#pragma once
// Tramsel's windows in a benchmark child, driven as a user drives them: created offscreen,
// typed into and clicked. Each returns what it did in a Report; errors the windows show become
// the report's error.
#include <QString>
#include <string>

#include "harness.h"

namespace bench {

Report WindowIdle();
// n: listed, lines in the list.
Report WindowSearch(const std::string& folder);
// n: listed, lines left (the failures).
Report WindowRename(const std::string& folder);
// n: listed, replacements counted, lines left.
Report WindowReplace(const std::string& folder, const char* extension, const QString& search,
                     const QString& replacement, bool matchCase);
// From the click on the first entry until the preview is shown and painted. n: the bytes the
// preview's buffer holds, painted.
Report WindowPreview(const std::string& folder);
// "Ersetzen !" on the listed files of folder, the preview hidden or, with previewOpen, showing
// the first entry when the batch starts; lines left in the list are an error. n: listed,
// replacements counted, the time spent painting the preview in the batch and the part of it in
// its widgets' paint events (microseconds).
Report WindowReplaceBeside(const std::string& folder, const char* extension, bool previewOpen);

}  // namespace bench
