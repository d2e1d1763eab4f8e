// The preview of texts with very long lines: every character shown, in order, a line longer
// than 4096 characters in pieces, cut after a space near a piece's end where there is one.
#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

using PreviewLinesTest = AppTest;

TEST_F(PreviewLinesTest, ALongLineShowsWholeInPieces) {
  const std::string words = [] {
    std::string text;
    while (text.size() < 10'000) text += "wort ";
    return text;
  }();
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> pieces;  // the lengths of the shown lines
  };
  const Case cases[] = {
      {"short lines stay", "eins\nzwei\n", {4, 4, 0}},
      {"exactly the longest", std::string(4096, 'x'), {4096}},
      {"one megabyte without a space", std::string(1'000'000, 'x'), {}},
      {"cut after the last space", words, {}},
      {"a long line between short ones", "a\n" + std::string(5000, 'y') + "\nb", {1, 4096, 904, 1}},
  };
  form_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/files/text.txt";
    WriteFile(path, c.text);
    Search(root_ + "/files", "txt");
    const QRect row = form_->ListBox1->visualRect(form_->ListBox1->model()->index(0, 0));
    QTest::mouseClick(form_->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(errors_.empty()) << errors_.front().toStdString();
    const QStringList lines = Form2->strings->toPlainText().split(QLatin1Char('\n'));
    std::vector<int> lengths;
    for (const QString& line : lines) {
      lengths.push_back(static_cast<int>(line.size()));
      EXPECT_LE(line.size(), 4096);
    }
    if (!c.pieces.empty()) {
      EXPECT_EQ(lengths, c.pieces);
    }
    // Nothing lost or added but the breaks: the pieces of a line give the line back.
    if (c.text.find('\n') == std::string::npos) {
      EXPECT_EQ(lines.join(QString()).toStdString(), c.text);
    }
    // Pieces of a line with spaces end after a space.
    if (std::string(c.name) == "cut after the last space") {
      for (qsizetype i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].endsWith(u' ')) << i;
    }
    std::filesystem::remove_all(root_ + "/files");
  }
}

}  // namespace
}  // namespace tramsel::app::testing
