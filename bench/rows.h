#pragma once
// The rows of the table, one file each.
#include <string>

#include "bench_data.h"
#include "harness.h"

namespace bench {

void IdleRow(Bench& bench);
void SearchRow(Bench& bench);
void RenameRow(Bench& bench);
void ReplaceRow(Bench& bench);
void BigRow(Bench& bench);
void JointsRow(Bench& bench);
void MillionRow(Bench& bench);
void PreviewRow(Bench& bench);
void PreviewLineRow(Bench& bench);
void BatchPreviewRow(Bench& bench);

// Builds a tree below root in a child: only the listed files with onlyListed, with texts in them
// with content.
Tree MakeTreeInChild(const Bench& bench, const std::string& root, long files, bool onlyListed,
                     bool content);

}  // namespace bench
