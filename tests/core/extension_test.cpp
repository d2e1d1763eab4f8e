#include "core/extension.h"

#include <gtest/gtest.h>

#include <string>

namespace tramsel {
namespace {

struct MatchRow {
  const char* path;
  const char* typed;
  bool matches;
};

TEST(ExtensionMatchesTest, Table) {
  const MatchRow rows[] = {
      // ASCII letters in any case
      {"/d/a.html", "html", true},
      {"/d/a.HTML", "html", true},
      {"/d/a.hTmL", "HtMl", true},
      // equal length only
      {"/d/a.htm", "html", false},
      {"/d/a.htmlx", "html", false},
      {"/d/a.html", "htm", false},
      // folding touches nothing but a-z: '[' and '{' differ only in bit 0x20
      {"/d/a.[", "{", false},
      {"/d/a.@", "`", false},
      // non-ASCII letters match exactly: UTF-8 'ä' and 'Ä', and a lone Latin-1 byte
      {"/d/a.\xC3\xA4", "\xC3\xA4", true},
      {"/d/a.\xC3\x84", "\xC3\xA4", false},
      {"/d/a.\xE4", "\xE4", true},
      {"/d/a.\xE4", "\xC4", false},
      // only the last extension counts
      {"/d/a.tar.gz", "gz", true},
      {"/d/a.tar.gz", "tar", false},
      {"/d/a.tar.gz", "tar.gz", false},
      // a typed dot never matches
      {"/d/a.html", ".html", false},
      {"/d/a..html", ".html", false},
      {"/d/a..html", "html", true},
      // a dot in a folder name never counts
      {"/d.html/readme", "html", false},
      {"/d.html/readme", "", false},
      // a leading dot alone makes the whole name an extension
      {"/d/.htaccess", "htaccess", true},
      {"/d/.htaccess", "HTACCESS", true},
      {"/d/.htaccess", "", false},
      // wildcards are literal characters
      {"/d/a.html", "*", false},
      {"/d/a.html", "h?ml", false},
      {"/d/a.*", "*", true},
      {"/d/a.h?ml", "h?ml", true},
      // empty typed extension: names that end in a dot only
      {"/d/a.", "", true},
      {"/d/a", "", false},
      {"/d/a.html", "", false},
      // no dot, no extension
      {"/d/html", "html", false},
      {"html", "html", false},
      // ':' is an ordinary character
      {"/d/a:b.html", "html", true},
      {"/d/a.b:html", "b:html", true},
      {"/d/a.b:html", "html", false},
  };
  for (const MatchRow& row : rows) {
    EXPECT_EQ(ExtensionMatches(row.path, row.typed), row.matches)
        << "path '" << row.path << "', typed '" << row.typed << "'";
  }
}

struct ReplaceRow {
  const char* path;
  const char* newExtension;
  const char* result;
};

TEST(ReplaceExtensionTest, Table) {
  const ReplaceRow rows[] = {
      {"/d/a.txt", ".bak", "/d/a.bak"},
      {"/d/a.b.txt", ".bak", "/d/a.b.bak"},
      {"/d.x/readme", ".bak", "/d.x/readme.bak"},
      {"/d/.htaccess", ".bak", "/d/.bak"},
      {"/d/a.txt", "..bak", "/d/a..bak"},
      {"/d/A.TXT", ".bak", "/d/A.bak"},
      {"/d/a.txt", ".", "/d/a."},
      {"/d/a:b.txt", ".bak", "/d/a:b.bak"},
      {"/d/a.b:txt", ".bak", "/d/a.bak"},
      {"/d/caf\xE9.txt", ".bak", "/d/caf\xE9.bak"},
      {"a.txt", ".bak", "a.bak"},
  };
  for (const ReplaceRow& row : rows) {
    EXPECT_EQ(ReplaceExtension(row.path, row.newExtension), row.result)
        << "path '" << row.path << "', new '" << row.newExtension << "'";
  }
}

TEST(WithTrailingBackslashTest, AppendsOneSeparatorOnlyWhereMissing) {
  EXPECT_EQ(WithTrailingBackslash("/"), "/");
  EXPECT_EQ(WithTrailingBackslash("/d"), "/d/");
  EXPECT_EQ(WithTrailingBackslash("/d/"), "/d/");
  EXPECT_EQ(WithTrailingBackslash("/d.x"), "/d.x/");
}

}  // namespace
}  // namespace tramsel
