#pragma once
// The end of a session: SIGTERM (what a session sends when it ends), SIGINT and SIGHUP end the
// program as closing its main window does, with the placement stored. A search or batch ends
// first, once the file in hand is whole.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tramsel::app {

class TerminationSignals : public QObject {
 public:
  // end runs in the event loop with the signal's number; it is to end the program. Installed
  // once for the process; a signal that an earlier handler (nohup) or the default disposition
  // rules is left alone. While no such object lives, the signals end the program at once.
  TerminationSignals(QObject* parent, std::function<void(int)> end);
  ~TerminationSignals() override;

  // True once a signal has come: a search or batch stops after the file in hand.
  static bool Requested();

 private:
  void Arrived();

  std::function<void(int)> end_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tramsel::app
