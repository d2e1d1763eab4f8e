#pragma once
// The failures that reach the error box. Messages are the texts the user sees (UTF-8 German);
// a path inside a message keeps its exact bytes and is decoded only for display.
#include <stdexcept>
#include <string>

namespace tramsel {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be opened for reading.
class EFOpenError : public Error {
 public:
  explicit EFOpenError(const std::string& path)
      : Error("Datei " + path + " kann nicht geöffnet werden") {}
};

// A file could not be created or opened for writing.
class EFCreateError : public Error {
 public:
  explicit EFCreateError(const std::string& path)
      : Error("Datei " + path + " kann nicht erstellt werden") {}
};

// The file is no longer the one that was loaded: another program changed, replaced or deleted
// it since. Nothing is written.
class EFChangedError : public Error {
 public:
  explicit EFChangedError(const std::string& path)
      : Error("Datei " + path +
              " wurde seit dem Lesen von einem anderen Programm geändert, ersetzt oder gelöscht "
              "und bleibt unverändert") {}
};

// Fewer bytes could be written than the text holds.
class EWriteError : public Error {
 public:
  EWriteError() : Error("Stream-Write-Fehler") {}
};

// The text buffer refuses a text beyond its capacity.
class EInvalidOperation : public Error {
 public:
  EInvalidOperation() : Error("Text überschreitet Memo-Kapazität") {}
};

// The file list refuses another line.
class EListInsertError : public Error {
 public:
  EListInsertError() : Error("Zeile kann nicht eingefügt werden") {}
};

}  // namespace tramsel
