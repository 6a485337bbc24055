#ifndef TARNPLC_HOST_SCAN_SERVICE_H_
#define TARNPLC_HOST_SCAN_SERVICE_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "host/commands.h"
#include "modbus/master.h"
#include "scan/line_scan.h"

class AlarmService;
class Clock;
class History;
class SerialLink;
class TcpLink;

// The program's own scan of its two lines (scan/line_scan.h), whether or not
// a page is open: what it finds goes, as typed values, to the alarms and the
// history as it comes, and every page's "get_data" is answered from it.
class ScanService : public ScanListener, public PollAnswers {
 public:
  // `history` and `alarms` may be null.
  ScanService(SerialLink& serial, TcpLink& tcp, Clock& clock, History* history, AlarmService* alarms);
  ~ScanService() override;  // Stop()

  // `call_waiting` tells whether an operator's call waits for a line.
  void Start(std::function<bool()> call_waiting);
  // Each poll's typed values go to `listener` too, on the scan's thread: it
  // must not wait. Added before Start().
  using PollListener = std::function<void(int protocol, const LivePoll& poll)>;
  void AddPollListener(PollListener listener);
  void Stop();

  // A command ran: a link may have opened, and keeps the cabinet shown.
  void CallEnded();

  // Whether both line scans get on (LineScan::Progressing): each took a
  // step or ended a transaction within `within_ms`, or sleeps with its link
  // closed. A PLC that does not answer does not stop it; a wedged scan does.
  bool Progressing(int64_t within_ms);

  // The declared cabinet count, for both lines.
  void SetCount(int count);
  LineScan& serial() { return serial_; }
  LineScan& tcp() { return tcp_; }

  // "get_data", from the latest poll of its cabinet; a request that names
  // no cabinet gets the short reply, one whose link is closed or that got
  // no result in time the failure values, and none of them a transaction.
  Reply Answer(const cJSON* request) override;

  // The bus watch of the line a page last polled over (before any, the
  // serial line when it is open, else the TCP one), as GET /watch serves it
  // (http_host.h).
  std::string Json();

  void Heard(int protocol, uint8_t slave, bool answered) override;
  void Polled(int protocol, const LivePoll& poll) override;
  void Checked(int protocol, const CabinetCheck& check) override;

 private:
  History* history_;
  AlarmService* alarms_;
  std::vector<PollListener> poll_listeners_;
  RtuMaster serial_poll_;
  RtuMaster serial_watch_;
  TcpMaster tcp_poll_;
  TcpMaster tcp_watch_;
  LineScan serial_;
  LineScan tcp_;
  // The link a page last polled over: 0 none yet, 1 serial, 2 TCP.
  std::atomic<int> page_link_{0};
};

// The bus watch's view and the polls' cost as GET /watch serves them.
std::string WatchJson(const WatchView& view, const PollStats& polls);

#endif  // TARNPLC_HOST_SCAN_SERVICE_H_
