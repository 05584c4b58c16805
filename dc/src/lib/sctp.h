// One SCTP association (usrsctp in AF_CONN mode) carried inside a DTLS session.
//
// usrsctp runs without threads of its own: its timers are ticked from the dc thread and its
// socket upcalls only schedule work there, so nothing here is ever entered from another thread.
// Each association is known to usrsctp by a numeric handle, never by its address, so a packet
// or timer of an association already gone finds nothing.
//
// Incoming messages are reassembled to whole ones up to `max_incoming` bytes; a message over it
// is dropped whole and reported, so a peer cannot make us allocate without bound.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "util/result.h"

struct socket;

namespace dc::sctp {

inline constexpr uint16_t kPort = 5000;
inline constexpr size_t kSendBufferBytes = 4 * 1024 * 1024;

class Association {
 public:
  // Callbacks run on the dc thread and may not destroy the association; they defer that.
  class Handler {
   public:
    virtual void sctp_output(const uint8_t* data, size_t size) = 0;  // one packet for DTLS
    virtual void sctp_up() = 0;
    virtual void sctp_message(uint16_t stream, uint32_t ppid, std::vector<uint8_t> bytes) = 0;
    virtual void sctp_oversize(uint16_t stream) = 0;      // a message over the cap was dropped
    virtual void sctp_stream_reset(uint16_t stream) = 0;  // the peer reset its side of a stream
    virtual void sctp_writable() = 0;                     // room again after kWouldBlock
    virtual void sctp_closed() = 0;                       // aborted, lost or shut down

   protected:
    ~Handler() = default;
  };

  // Errors: "cannot create sctp socket".
  static util::Result<std::unique_ptr<Association>> create(Handler* handler, size_t max_incoming);
  // Aborts the association (the ABORT goes out through sctp_output).
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  void connect(uint16_t remote_port);
  // One packet out of DTLS.
  void input(const uint8_t* data, size_t size);

  enum class SendResult { kSent, kWouldBlock, kFailed };
  // One whole message, reliable and ordered. kWouldBlock: no room now; sctp_writable follows.
  SendResult send(uint16_t stream, uint32_t ppid, const uint8_t* data, size_t size);
  // Resets our outgoing side of a stream (closing a data channel).
  void reset_stream(uint16_t stream);

 private:
  struct Partial {
    std::vector<uint8_t> bytes;
    bool discarding = false;  // the rest of an oversize message
  };
  Association(Handler* handler, uintptr_t handle, size_t max_incoming);
  friend struct Dispatch;
  void handle_events();
  void read_all();
  void take_data(uint16_t stream, uint32_t ppid, const uint8_t* data, size_t size, bool end_of_record);
  void take_notification(const uint8_t* data, size_t size);

  Handler* handler_;
  uintptr_t handle_;
  size_t max_incoming_;
  struct socket* socket_ = nullptr;
  bool events_pending_ = false;
  bool waiting_for_room_ = false;
  bool up_ = false;
  bool closed_ = false;
  std::map<uint16_t, Partial> partial_;
  std::vector<uint8_t> receive_buffer_;
};

}  // namespace dc::sctp
