#pragma once
// The busy cursor of the search and the batches.

namespace tramsel::app {

// One setting, not a counter. The destructor restores the default cursor on every way out of
// an operation.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace tramsel::app
